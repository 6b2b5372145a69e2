// The remote panel of the home screen: a device code (grouped as it is typed), the device
// password, recent codes, and the sessions already open.
import { formatCode, bareCode, displayCode } from './code_format';
import type { CloudUser } from './cloud_client';
import { h } from './dom';
import { Recents } from './recents';
import { W } from './wording';

export interface HomeActions {
  connect(code: string, password: string, remember: boolean): void;
  logout(): void;
  backToViewer(): void;
  openCount(): number;
}

export function homeScreen(user: CloudUser, recents: Recents, actions: HomeActions): HTMLElement {
  const code = h('input', { type: 'text', inputmode: 'numeric', autocomplete: 'off', placeholder: W.codeHint, 'aria-label': W.remoteCodeLabel, class: 'code', 'data-role': 'code' });
  const password = h('input', { type: 'password', autocomplete: 'off', placeholder: W.passwordHint, 'aria-label': W.remotePasswordLabel, 'data-role': 'device-password' });
  const remember = h('input', { type: 'checkbox' });
  const error = h('div', { class: 'error', role: 'alert' });
  code.addEventListener('input', () => {
    const f = formatCode(code.value, code.selectionStart ?? code.value.length);
    code.value = f.text;
    code.setSelectionRange(f.cursor, f.cursor);
  });
  const submit = h('button', { type: 'submit', class: 'primary', 'data-role': 'connect' }, W.connect);
  const form = h(
    'form',
    { class: 'panel remote', novalidate: true },
    h('h2', {}, W.remoteHeading),
    h('p', { class: 'muted' }, W.remoteHint),
    h('label', { class: 'field' }, h('span', {}, W.remoteCodeLabel), code),
    h('label', { class: 'field' }, h('span', {}, W.remotePasswordLabel), password),
    h('label', { class: 'check' }, remember, h('span', {}, W.rememberPassword)),
    error,
    submit,
  );
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const c = bareCode(code.value);
    if (!c || !password.value) {
      error.textContent = W.fillBoth;
      return;
    }
    error.textContent = '';
    actions.connect(c, password.value, remember.checked);
  });

  const list = h('ul', { class: 'recents', 'data-role': 'recents' });
  const renderRecents = () => {
    list.replaceChildren(
      ...recents.list().map((r) => {
        const pick = h('button', { type: 'button', class: 'recent-code' }, displayCode(r.code));
        pick.addEventListener('click', () => {
          code.value = displayCode(r.code);
          password.value = r.password ?? '';
          remember.checked = !!r.password;
          (r.password ? submit : password).focus();
        });
        const del = h('button', { type: 'button', class: 'link', title: W.remove }, W.remove);
        del.addEventListener('click', () => {
          recents.remove(r.code);
          renderRecents();
        });
        return h('li', {}, pick, del);
      }),
    );
  };
  renderRecents();

  const back = h('button', { type: 'button', class: 'tonal', hidden: actions.openCount() === 0 }, `回到画面（${actions.openCount()}）`);
  back.addEventListener('click', () => actions.backToViewer());
  const logout = h('button', { type: 'button', class: 'link' }, W.logout);
  logout.addEventListener('click', () => actions.logout());
  return h(
    'div',
    { class: 'screen home' },
    h('header', { class: 'bar' }, h('strong', {}, W.appTitle), h('span', { class: 'muted' }, W.tagline), h('span', { class: 'grow' }), back, h('span', { class: 'muted' }, user.email), logout),
    h('div', { class: 'columns' }, form, h('section', { class: 'panel' }, h('h2', {}, W.recents), list)),
  );
}
