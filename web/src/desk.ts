// The open remote machines as tabs, at most four; one is shown and has the input.
import { CloudClient } from './cloud_client';
import { h, notify } from './dom';
import { Recents } from './recents';
import { ViewerTab } from './viewer_tab';
import { W } from './wording';

export const kTabLimit = 4;

export class Desk {
  readonly element: HTMLElement;
  onHome: () => void = () => {};
  onChanged: () => void = () => {};
  private _tabs: ViewerTab[] = [];
  private _active: ViewerTab | null = null;
  private readonly _strip: HTMLElement;
  private readonly _body: HTMLElement;

  constructor(
    private readonly _cloud: CloudClient,
    private readonly _recents: Recents,
  ) {
    this._strip = h('nav', { class: 'tab-strip', role: 'tablist' });
    this._body = h('div', { class: 'desk-body' });
    this.element = h('div', { class: 'desk', 'data-role': 'desk' }, this._strip, this._body);
  }

  get count() {
    return this._tabs.length;
  }

  open(code: string, password: string, rememberPassword: boolean): boolean {
    const existing = this._tabs.find((t) => t.code === code);
    if (existing) {
      this.show(existing);
      return true;
    }
    if (this._tabs.length >= kTabLimit) {
      notify(W.tabLimitReached);
      return false;
    }
    const tab = new ViewerTab(this._cloud, code, password);
    tab.onRemembered = (c, p) => this._recents.remember(c, rememberPassword ? p : null);
    tab.onClose = () => void this.close(tab);
    this._tabs.push(tab);
    this._body.append(tab.element);
    this.show(tab);
    return true;
  }

  show(tab: ViewerTab) {
    this._active = tab;
    for (const t of this._tabs) t.setActive(t === tab);
    this._renderStrip();
  }

  async close(tab: ViewerTab) {
    this._tabs = this._tabs.filter((t) => t !== tab);
    await tab.dispose();
    if (this._active === tab) this._active = this._tabs[this._tabs.length - 1] ?? null;
    if (this._active) this.show(this._active);
    else {
      this._renderStrip();
      this.onHome();
    }
    this.onChanged();
  }

  async closeAll() {
    for (const t of [...this._tabs]) await this.close(t);
  }

  // Leaving for the home screen keeps every session; none of them has the input meanwhile.
  deactivate() {
    for (const t of this._tabs) t.setActive(false);
  }

  reactivate() {
    if (this._active) this.show(this._active);
  }

  private _renderStrip() {
    const home = h('button', { type: 'button', class: 'tab home', title: W.backHome, 'data-role': 'home' }, W.backHome);
    home.addEventListener('click', () => this.onHome());
    const tabs = this._tabs.map((t) => {
      const label = h('button', { type: 'button', class: 'tab-label', role: 'tab', 'aria-selected': String(t === this._active) }, t.title);
      label.addEventListener('click', () => this.show(t));
      const close = h('button', { type: 'button', class: 'tab-close', title: W.closeTab, 'aria-label': W.closeTab }, '×');
      close.addEventListener('click', () => void this.close(t));
      return h('div', { class: t === this._active ? 'tab active' : 'tab' }, label, close);
    });
    this._strip.replaceChildren(home, ...tabs);
  }
}
