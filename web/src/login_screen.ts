// Sign in or register, as on the desktop.
import { CloudClient, type CloudUser } from './cloud_client';
import { h } from './dom';
import { W, friendly } from './wording';

export function loginScreen(cloud: CloudClient, onSignedIn: (u: CloudUser) => void): HTMLElement {
  let registering = false;
  const nickname = h('input', { type: 'text', autocomplete: 'nickname', placeholder: W.nickname, 'aria-label': W.nickname, maxlength: '100' });
  const email = h('input', { type: 'email', autocomplete: 'username', placeholder: W.email, 'aria-label': W.email, required: true });
  const password = h('input', { type: 'password', autocomplete: 'current-password', placeholder: W.password, 'aria-label': W.password, required: true });
  const nicknameRow = h('label', { class: 'field' }, h('span', {}, W.nickname), nickname);
  const error = h('div', { class: 'error', role: 'alert', 'data-role': 'login-error' });
  const submit = h('button', { type: 'submit', class: 'primary' }, W.loginAction);
  const toggle = h('button', { type: 'button', class: 'link' }, W.toRegister);
  const form = h(
    'form',
    { class: 'panel login', novalidate: true },
    h('h1', {}, W.appTitle),
    h('p', { class: 'muted' }, W.tagline),
    nicknameRow,
    h('label', { class: 'field' }, h('span', {}, W.email), email),
    h('label', { class: 'field' }, h('span', {}, W.password), password),
    error,
    submit,
    toggle,
  );
  const render = () => {
    nicknameRow.hidden = !registering;
    submit.textContent = registering ? W.registerAction : W.loginAction;
    toggle.textContent = registering ? W.toLogin : W.toRegister;
    password.autocomplete = registering ? 'new-password' : 'current-password';
  };
  toggle.addEventListener('click', () => {
    registering = !registering;
    error.textContent = '';
    render();
  });
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    if (!email.value.trim() || !password.value) {
      error.textContent = '请填写邮箱和密码';
      return;
    }
    submit.disabled = true;
    submit.textContent = W.busy;
    try {
      const user = registering
        ? await cloud.register(email.value.trim(), password.value, nickname.value.trim())
        : await cloud.login(email.value.trim(), password.value);
      onSignedIn(user);
    } catch (err) {
      error.textContent = friendly(err);
    } finally {
      submit.disabled = false;
      render();
    }
  });
  render();
  return h('div', { class: 'screen center' }, form);
}
