// The signalling WebSocket of one viewer tab: JSON objects both ways, a ping every 15 s, and a
// drop reported when the socket closes or nothing arrived for 45 s.

export type SignalMessage = Record<string, unknown> & { type: string };
type Handler = (m: SignalMessage) => void;

const kPingMs = 15000;
const kWatchdogMs = 10000;
const kSilenceMs = 45000;

export class SignalClient {
  onDropped: (() => void) | null = null;
  private _ws: WebSocket | null = null;
  private _handlers: Handler[] = [];
  private _generation = 0;
  private _closed = true;
  private _lastSeen = 0;
  private _timers: number[] = [];

  addHandler(h: Handler) {
    this.removeHandler(h);
    this._handlers.push(h);
  }

  removeHandler(h: Handler) {
    this._handlers = this._handlers.filter((x) => x !== h);
  }

  // Resolves once the socket is open; rejects when it cannot open.
  connect(url: string): Promise<void> {
    this.disconnect();
    this._closed = false;
    const g = ++this._generation;
    const ws = new WebSocket(url);
    this._ws = ws;
    this._lastSeen = Date.now();
    return new Promise((resolve, reject) => {
      let opened = false;
      ws.onopen = () => {
        opened = true;
        resolve();
      };
      ws.onmessage = (e) => {
        if (g !== this._generation) return;
        this._lastSeen = Date.now();
        let m: unknown;
        try {
          m = JSON.parse(String(e.data));
        } catch {
          return;
        }
        if (!m || typeof m !== 'object' || typeof (m as SignalMessage).type !== 'string') return;
        for (const h of [...this._handlers]) {
          try {
            h(m as SignalMessage);
          } catch {
            break;
          }
        }
      };
      ws.onclose = () => {
        if (!opened) reject(new Error('network'));
        this._drop(g);
      };
      this._timers.push(
        window.setInterval(() => {
          if (g === this._generation && this._ws?.readyState === WebSocket.OPEN) this.send({ type: 'ping' });
        }, kPingMs),
        window.setInterval(() => {
          if (g === this._generation && !this._closed && Date.now() - this._lastSeen > kSilenceMs) {
            this._ws?.close();
            this._drop(g);
          }
        }, kWatchdogMs),
      );
    });
  }

  send(m: SignalMessage) {
    if (this._ws?.readyState !== WebSocket.OPEN) return;
    try {
      this._ws.send(JSON.stringify(m));
    } catch {
      // The watchdog notices a dead connection.
    }
  }

  disconnect() {
    this._closed = true;
    this._generation++;
    this._clearTimers();
    const ws = this._ws;
    this._ws = null;
    if (ws && ws.readyState <= WebSocket.OPEN) ws.close(1000);
  }

  private _drop(g: number) {
    if (g !== this._generation) return;
    this._generation++;
    this._clearTimers();
    this._ws = null;
    if (!this._closed) this.onDropped?.();
  }

  private _clearTimers() {
    for (const t of this._timers) clearInterval(t);
    this._timers = [];
  }
}
