// Pointer, wheel, touch and keys over the picture of one tab, as input messages: at most one
// move per animation frame (always the newest position, the first of a quiet spell at once), a button's own position sent before
// the button, and keys only while the tab has control and no field of the page has the focus.
import { dispatchKey } from './key_map';
import { panToWheel, toNormalized, wheelDelta } from './letterbox';

export interface InputSink {
  // Whether input goes to the host now (connected, not view-only, the shown tab).
  gate(): boolean;
  send(m: Record<string, unknown> & { type: string }): void;
  toggleFullscreen(): void;
  // Control+V: the local clipboard goes over first, then the keys as usual.
  pushClipboard(): void;
}

type Button = 'left' | 'middle' | 'right';

export class InputCapture {
  private _pending: { x: number; y: number } | null = null;
  private _flushScheduled = false;
  private _pressed: Button | null = null;
  private _textCodes = new Set<string>();
  private _touches = new Map<number, { x: number; y: number }>();
  private _disposers: (() => void)[] = [];
  private readonly _raw: boolean;

  constructor(
    private readonly _view: HTMLElement,
    private readonly _video: HTMLVideoElement,
    private readonly _cursor: HTMLElement,
    private readonly _sink: InputSink,
  ) {
    const on = <K extends keyof HTMLElementEventMap>(t: EventTarget, type: K | string, f: (e: never) => void, opts?: AddEventListenerOptions) => {
      t.addEventListener(type, f as EventListener, opts);
      this._disposers.push(() => t.removeEventListener(type, f as EventListener, opts));
    };
    on(_view, 'pointerdown', (e: PointerEvent) => this._onDown(e));
    // Raw updates come as the device reports them, not aligned to frames like pointermove; where
    // the browser has them they carry the mouse's moves.
    this._raw = 'onpointerrawupdate' in window;
    if (this._raw) on(_view, 'pointerrawupdate', (e: PointerEvent) => e.pointerType !== 'touch' && this._sendMove(e, false));
    on(_view, 'pointermove', (e: PointerEvent) => this._onMove(e));
    on(_view, 'pointerup', (e: PointerEvent) => this._onUp(e));
    on(_view, 'pointercancel', (e: PointerEvent) => this._onCancel(e));
    on(_view, 'pointerleave', () => this._showCursor(null));
    on(_view, 'contextmenu', (e: Event) => e.preventDefault());
    on(_view, 'wheel', (e: WheelEvent) => this._onWheel(e), { passive: false });
    on(window, 'keydown', (e: KeyboardEvent) => this._onKey(e), { capture: true });
    on(window, 'keyup', (e: KeyboardEvent) => this._onKey(e), { capture: true });
  }

  dispose() {
    for (const d of this._disposers) d();
    this._disposers = [];
  }

  // Releases a held button when control goes away mid-press.
  release() {
    if (this._pressed) this._sink.send({ type: 'mouse_button', button: this._pressed, action: 'up' });
    this._pressed = null;
    this._showCursor(null);
  }

  private _normalized(e: PointerEvent | { clientX: number; clientY: number }) {
    const r = this._view.getBoundingClientRect();
    return toNormalized(e.clientX - r.left, e.clientY - r.top, r.width, r.height, this._video.videoWidth, this._video.videoHeight);
  }

  private _sendMove(e: { clientX: number; clientY: number }, immediate: boolean) {
    if (!this._sink.gate()) {
      this._showCursor(null);
      return;
    }
    const p = this._normalized(e);
    if (!p) {
      this._showCursor(null);
      return;
    }
    const r = this._view.getBoundingClientRect();
    this._showCursor({ x: e.clientX - r.left, y: e.clientY - r.top });
    this._pending = p;
    if (immediate) {
      this._flush();
      return;
    }
    // The first move of a frame goes at once; later ones in the same frame wait for the next
    // frame and go as one, with the newest position.
    if (this._flushScheduled) return;
    this._flush();
    this._flushScheduled = true;
    const nextFrame = () =>
      requestAnimationFrame(() => {
        if (!this._pending) {
          this._flushScheduled = false;
          return;
        }
        this._flush();
        nextFrame();
      });
    nextFrame();
  }

  private _flush() {
    const p = this._pending;
    if (!p) return;
    this._pending = null;
    if (!this._sink.gate()) return;
    this._sink.send({ type: 'mouse_move', x: p.x, y: p.y });
  }

  private _onDown(e: PointerEvent) {
    this._view.focus({ preventScroll: true });
    if (e.pointerType === 'touch') {
      this._touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (this._touches.size > 1) {
        // A second finger makes it a scroll: the first finger's press is let go.
        this.release();
        return;
      }
    }
    if (!this._sink.gate()) return;
    e.preventDefault();
    this._view.setPointerCapture?.(e.pointerId);
    this._sendMove(e, true);
    const button: Button = e.button === 2 ? 'right' : e.button === 1 ? 'middle' : 'left';
    this._pressed = button;
    this._sink.send({ type: 'mouse_button', button, action: 'down' });
  }

  private _onMove(e: PointerEvent) {
    if (this._raw && e.pointerType !== 'touch') return;
    if (e.pointerType === 'touch' && this._touches.has(e.pointerId)) {
      const last = this._touches.get(e.pointerId)!;
      this._touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (this._touches.size > 1) {
        if (!this._sink.gate()) return;
        const dx = e.clientX - last.x;
        const dy = e.clientY - last.y;
        if (Math.abs(dy) >= Math.abs(dx) && dy !== 0) this._sink.send({ type: 'mouse_wheel', delta: -panToWheel(dy), horizontal: false });
        else if (dx !== 0) this._sink.send({ type: 'mouse_wheel', delta: -panToWheel(dx), horizontal: true });
        return;
      }
    }
    this._sendMove(e, false);
  }

  private _onUp(e: PointerEvent) {
    const wasMulti = e.pointerType === 'touch' && this._touches.size > 1;
    this._touches.delete(e.pointerId);
    if (wasMulti || !this._pressed) return;
    if (!this._sink.gate()) {
      this.release();
      return;
    }
    this._sendMove(e, true);
    this._sink.send({ type: 'mouse_button', button: this._pressed ?? 'left', action: 'up' });
    this._pressed = null;
    if (e.pointerType === 'touch') this._showCursor(null);
  }

  private _onCancel(e: PointerEvent) {
    this._touches.delete(e.pointerId);
    this.release();
  }

  private _onWheel(e: WheelEvent) {
    if (!this._sink.gate()) return;
    e.preventDefault();
    const w = wheelDelta(e.deltaX, e.deltaY);
    if (w) this._sink.send({ type: 'mouse_wheel', delta: w.delta, horizontal: w.horizontal });
  }

  private _onKey(e: KeyboardEvent) {
    if (!this._sink.gate() || isEditable(document.activeElement)) return;
    if (e.isComposing) return;
    const type = e.type === 'keydown' ? 'keydown' : 'keyup';
    if (type === 'keyup' && this._textCodes.delete(e.code)) {
      e.preventDefault();
      return;
    }
    if (type === 'keydown' && e.ctrlKey && !e.altKey && !e.metaKey && e.code === 'KeyV') this._sink.pushClipboard();
    const action = dispatchKey({ type, code: e.code, key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey });
    e.preventDefault();
    e.stopPropagation();
    switch (action.kind) {
      case 'fullscreen':
        this._sink.toggleFullscreen();
        break;
      case 'key':
        this._sink.send({ type: 'key', keyCode: action.keyCode, down: action.down });
        break;
      case 'text':
        this._textCodes.add(e.code);
        this._sink.send({ type: 'text', text: action.text });
        break;
      case 'none':
        break;
    }
  }

  private _showCursor(p: { x: number; y: number } | null) {
    if (!p) {
      this._cursor.hidden = true;
      return;
    }
    this._cursor.hidden = false;
    this._cursor.style.transform = `translate(${p.x}px, ${p.y}px)`;
  }
}

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  return (el as HTMLElement).isContentEditable === true;
}
