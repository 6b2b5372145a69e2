// Recently used device codes in the browser's own storage. A device password is kept only when
// the user asked for it.
export interface Recent {
  code: string;
  password?: string;
  lastUsedAt: number;
}

const kKey = 'halvoren_recent_remotes';
const kLimit = 20;

export class Recents {
  constructor(private readonly _storage: Storage | null = globalThis.localStorage ?? null) {}

  list(): Recent[] {
    try {
      const parsed: unknown = JSON.parse(this._storage?.getItem(kKey) ?? '[]');
      if (!Array.isArray(parsed)) return [];
      return parsed.filter((r): r is Recent => r && typeof r.code === 'string' && typeof r.lastUsedAt === 'number');
    } catch {
      return [];
    }
  }

  remember(code: string, password: string | null) {
    const rest = this.list().filter((r) => r.code !== code);
    const entry: Recent = { code, lastUsedAt: Date.now() };
    if (password) entry.password = password;
    this._save([entry, ...rest].slice(0, kLimit));
  }

  remove(code: string) {
    this._save(this.list().filter((r) => r.code !== code));
  }

  private _save(list: Recent[]) {
    try {
      this._storage?.setItem(kKey, JSON.stringify(list));
    } catch {
      // A full or blocked storage only loses the history.
    }
  }
}
