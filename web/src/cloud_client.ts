// The cloud's REST API on the page's own origin. Replies carry "ok"; anything else becomes a
// CloudError holding the service's code (or the operation's default) and the HTTP status.

export class CloudError extends Error {
  constructor(
    readonly code: string,
    readonly status = 0,
  ) {
    super(code);
  }
}

export interface CloudUser {
  email: string;
  name: string;
}

export interface SessionStart {
  sessionId: string;
  iceServers: RTCIceServer[];
}

const kTokenKey = 'halvoren_token';
const kRequestTimeoutMs = 15000;

export class CloudClient {
  private _token: string | null;

  constructor(
    private readonly _base = '',
    private readonly _storage: Storage | null = globalThis.localStorage ?? null,
  ) {
    this._token = _storage?.getItem(kTokenKey) ?? null;
  }

  get token(): string | null {
    return this._token;
  }

  async login(email: string, password: string): Promise<CloudUser> {
    const r = await this._call('POST', '/api/v1/auth/login', { email, password }, 'login_failed');
    return this._signedIn(r);
  }

  async register(email: string, password: string, name: string): Promise<CloudUser> {
    const r = await this._call('POST', '/api/v1/auth/register', { email, password, name: name || null }, 'register_failed');
    return this._signedIn(r);
  }

  // The stored sign-in, if it still holds; never fails.
  async me(): Promise<CloudUser | null> {
    if (!this._token) return null;
    try {
      const r = await this._call('GET', '/api/v1/auth/me', undefined, 'unauthorized');
      return userOf(r);
    } catch (e) {
      if (e instanceof CloudError && e.status === 401) this._setToken(null);
      return null;
    }
  }

  async logout(): Promise<void> {
    try {
      await this._call('POST', '/api/v1/auth/logout', undefined, 'logout_failed');
    } catch {
      // Signing out locally is what matters.
    }
    this._setToken(null);
  }

  async startSession(deviceCode: string, password: string): Promise<SessionStart> {
    const r = await this._call('POST', '/api/v1/sessions', { deviceCode, password }, 'session_failed');
    const session = r['session'];
    if (!session || typeof session !== 'object') throw new CloudError('session_failed');
    const ice = Array.isArray(r['iceServers']) ? (r['iceServers'] as RTCIceServer[]) : [];
    return { sessionId: String((session as Record<string, unknown>)['id'] ?? ''), iceServers: ice };
  }

  // `leaving`: the page is going away; the request outlives it.
  async endSession(sessionId: string, leaving = false): Promise<void> {
    await this._call('POST', `/api/v1/sessions/${encodeURIComponent(sessionId)}/end`, { reason: 'hangup' }, 'session_failed', leaving);
  }

  // The signalling address of this origin for a role.
  signalUrl(role: 'viewer'): string {
    if (!this._token) throw new CloudError('not_logged_in');
    const origin = this._base || location.origin;
    const ws = origin.replace(/^http/, 'ws');
    return `${ws}/ws?token=${encodeURIComponent(this._token)}&role=${role}`;
  }

  private _signedIn(r: Record<string, unknown>): CloudUser {
    this._setToken(typeof r['token'] === 'string' ? r['token'] : '');
    return userOf(r);
  }

  private _setToken(token: string | null) {
    this._token = token;
    if (!this._storage) return;
    if (token) this._storage.setItem(kTokenKey, token);
    else this._storage.removeItem(kTokenKey);
  }

  private async _call(method: string, path: string, body: unknown, fallback: string, keepalive = false): Promise<Record<string, unknown>> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (this._token) headers['Authorization'] = `Bearer ${this._token}`;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), kRequestTimeoutMs);
    let response: Response;
    try {
      response = await fetch(this._base + path, {
        method,
        headers,
        body: body === undefined ? null : JSON.stringify(body),
        signal: abort.signal,
        credentials: 'omit',
        cache: 'no-store',
        keepalive,
      });
    } catch {
      throw new CloudError(abort.signal.aborted ? 'timeout' : 'network');
    } finally {
      clearTimeout(timer);
    }
    let reply: unknown = null;
    try {
      reply = await response.json();
    } catch {
      throw new CloudError('http', response.status);
    }
    const r = reply && typeof reply === 'object' ? (reply as Record<string, unknown>) : {};
    if (r['ok'] === true) return r;
    const code = typeof r['error'] === 'string' && r['error'] ? r['error'] : response.ok ? fallback : 'http';
    throw new CloudError(code, response.status);
  }
}

function userOf(r: Record<string, unknown>): CloudUser {
  const u = (r['user'] && typeof r['user'] === 'object' ? r['user'] : {}) as Record<string, unknown>;
  return { email: String(u['email'] ?? ''), name: String(u['name'] ?? '') };
}
