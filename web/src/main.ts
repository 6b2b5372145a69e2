// The page's root: the signed-in check, then the home screen and the desk of open sessions.
import './styles.css';
import { CloudClient, type CloudUser } from './cloud_client';
import { Desk } from './desk';
import { homeScreen } from './home_screen';
import { loginScreen } from './login_screen';
import { Recents } from './recents';

class App {
  private readonly _cloud = new CloudClient();
  private readonly _recents = new Recents();
  private readonly _root: HTMLElement;
  private _desk: Desk | null = null;
  private _user: CloudUser | null = null;

  constructor(root: HTMLElement) {
    this._root = root;
  }

  async start() {
    const user = await this._cloud.me();
    if (user) this._signedIn(user);
    else this._showLogin();
  }

  private _showLogin() {
    this._root.dataset['screen'] = 'login';
    this._root.replaceChildren(loginScreen(this._cloud, (u) => this._signedIn(u)));
  }

  private _signedIn(user: CloudUser) {
    this._user = user;
    this._desk = new Desk(this._cloud, this._recents);
    this._desk.onHome = () => this._showHome();
    this._showHome();
  }

  private _showHome() {
    const desk = this._desk!;
    desk.deactivate();
    this._root.dataset['screen'] = 'home';
    this._root.replaceChildren(
      homeScreen(this._user!, this._recents, {
        connect: (code, password, remember) => {
          if (desk.open(code, password, remember)) this._showDesk();
        },
        logout: () => void this._logout(),
        backToViewer: () => this._showDesk(),
        openCount: () => desk.count,
      }),
    );
  }

  private _showDesk() {
    this._root.dataset['screen'] = 'viewer';
    this._root.replaceChildren(this._desk!.element);
    this._desk!.reactivate();
  }

  private async _logout() {
    await this._desk?.closeAll();
    await this._cloud.logout();
    this._desk = null;
    this._user = null;
    this._showLogin();
  }
}

void new App(document.getElementById('app')!).start();
