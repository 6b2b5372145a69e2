// One remote machine in one tab: connects its own signalling, starts the session through the
// cloud, answers the host, shows the picture with its status, mode and stats line, and carries
// the tools a browser can offer. Hanging up (closing the tab) ends the session on both sides.
import { CloudClient } from './cloud_client';
import { h, icon, notify } from './dom';
import { InputCapture } from './input_capture';
import { SignalClient, type SignalMessage } from './signal_client';
import { ViewerSession, type HostMessage, type LinkStats } from './viewer_session';
import { W, failReason, friendly, modeLabel, statusLabel } from './wording';
import { displayCode } from './code_format';
import { FileTransfer, type XferEvent } from './file_transfer';
import uploadSvg from '@icons/upload.svg';
import hangupSvg from '@icons/hangup.svg';
import eyeSvg from '@icons/eye.svg';
import eyeOffSvg from '@icons/eye_off.svg';
import maximizeSvg from '@icons/maximize.svg';
import refreshSvg from '@icons/refresh.svg';
import copySvg from '@icons/copy.svg';
import monitorSvg from '@icons/monitor.svg';

// The state the page (and its tests) can read without parsing words.
export type TabPhase = 'connecting' | 'reaching' | 'negotiating' | 'connected' | 'failed' | 'rejected' | 'ended' | 'network_lost';

const kViewerReadyAgainMs = 800;
// The host takes one channel message of at most 64 KiB.
const kMaxImageMessageChars = 65536;

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export class ViewerTab {
  readonly element: HTMLElement;
  onRemembered: (code: string, password: string) => void = () => {};
  onClose: () => void = () => {};

  private readonly _signal = new SignalClient();
  private _session: ViewerSession | null = null;
  private _sessionId: string | null = null;
  private _phase: TabPhase = 'connecting';
  private _statusText = W.connecting;
  private _detail: string | null = null;
  private _mode = '-';
  private _stats = '';
  private _accepted = false;
  private _failed = false;
  private _starting = false;
  private _attempt = 0;
  private _pending: SignalMessage[] = [];
  private _active = false;
  private _viewOnly = false;
  private _privacy = false;
  private _disposed = false;
  private _sources: { id: string; name: string }[] = [];
  private _sourceName: string | null = null;
  private _transfer: FileTransfer | null = null;
  private readonly _progress: HTMLElement;
  private readonly _progressLabel: HTMLElement;
  private readonly _progressBar: HTMLProgressElement;
  private readonly _received: HTMLElement;
  private readonly _picker: HTMLInputElement;

  private readonly _video: HTMLVideoElement;
  // The host's sound; browsers start it only after a user gesture on the page.
  private readonly _audio: HTMLAudioElement;
  private readonly _startSound = () => {
    if (this._audio.srcObject) void this._audio.play().catch(() => {});
  };
  private readonly _stage: HTMLElement;
  private readonly _statusEl: HTMLElement;
  private readonly _viewOnlyButton: HTMLButtonElement;
  private readonly _privacyButton: HTMLButtonElement;
  private readonly _fullscreenButton: HTMLButtonElement;
  private readonly _sourceMenu: HTMLElement;
  private readonly _input: InputCapture;
  private readonly _onSignal = (m: SignalMessage) => void this._handleSignal(m);

  constructor(
    private readonly _cloud: CloudClient,
    readonly code: string,
    private readonly _password: string,
  ) {
    this._video = h('video', { autoplay: true, muted: true, playsinline: true, 'data-role': 'remote-video' });
    this._audio = h('audio', { autoplay: true, 'data-role': 'remote-audio' });
    for (const gesture of ['pointerdown', 'keydown']) document.addEventListener(gesture, this._startSound, true);
    const cursor = h('div', { class: 'local-cursor', hidden: true });
    cursor.append(cursorSvg());
    this._stage = h('div', { class: 'stage', tabindex: '0', 'data-role': 'stage' }, this._video, this._audio, cursor);
    this._statusEl = h('div', { class: 'status-line', 'data-role': 'status' });
    const tool = (label: string, svg: string, onClick: () => void, role: string) => {
      const b = h('button', { class: 'tool', type: 'button', title: label, 'aria-label': label, 'data-role': role }, icon(svg), h('span', {}, label));
      b.addEventListener('click', onClick);
      return b;
    };
    this._viewOnlyButton = tool(W.viewOnlyOff, eyeSvg, () => this.setViewOnly(!this._viewOnly), 'view-only');
    this._privacyButton = tool(W.privacyOff, eyeOffSvg, () => this._setPrivacy(!this._privacy), 'privacy');
    this._fullscreenButton = tool(W.enterFullScreen, maximizeSvg, () => this.toggleFullscreen(), 'fullscreen');
    this._sourceMenu = h('div', { class: 'source-menu', hidden: true, role: 'menu' });
    this._picker = h('input', { type: 'file', multiple: true, hidden: true, 'data-role': 'file-picker' });
    this._picker.addEventListener('change', () => {
      const files = [...(this._picker.files ?? [])];
      this._picker.value = '';
      void this._sendFiles(files);
    });
    this._progressLabel = h('span', { 'data-role': 'transfer-label' });
    this._progressBar = h('progress', { max: '100', value: '0' });
    const cancel = h('button', { type: 'button', class: 'link', 'data-role': 'transfer-cancel' }, W.cancelTransfer);
    cancel.addEventListener('click', () => this._transfer?.cancel());
    this._progress = h('div', { class: 'transfer', hidden: true }, this._progressLabel, this._progressBar, cancel);
    this._received = h('div', { class: 'received', 'data-role': 'received' });
    const tools = h(
      'div',
      { class: 'toolbar' },
      this._viewOnlyButton,
      this._privacyButton,
      tool(W.pickSource, monitorSvg, () => this._toggleSources(), 'sources'),
      this._fullscreenButton,
      tool(W.syncClipboard, copySvg, () => void this.pushClipboard(), 'clipboard'),
      tool(W.sendFile, uploadSvg, () => this._picker.click(), 'send-file'),
      tool(W.reconnect, refreshSvg, () => void this.retry(), 'reconnect'),
      tool(W.disconnect, hangupSvg, () => this.leave(), 'disconnect'),
    );
    tools.lastElementChild?.classList.add('danger');
    this.element = h('section', { class: 'viewer', 'data-role': 'viewer', 'data-code': code }, h('div', { class: 'viewer-top' }, tools, this._statusEl), this._sourceMenu, this._progress, this._received, this._stage, this._picker);
    // Files dropped on the picture go to the host.
    this._stage.addEventListener('dragover', (e) => {
      if (!e.dataTransfer?.types.includes('Files')) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      this._stage.classList.add('dropping');
    });
    this._stage.addEventListener('dragleave', () => this._stage.classList.remove('dropping'));
    this._stage.addEventListener('drop', (e) => {
      e.preventDefault();
      this._stage.classList.remove('dropping');
      void this._sendFiles([...(e.dataTransfer?.files ?? [])]);
    });
    this._input = new InputCapture(this._stage, this._video, cursor, {
      gate: () => this._gate(),
      send: (m) => this._session?.sendInput(m),
      toggleFullscreen: () => this.toggleFullscreen(),
      pushClipboard: () => void this.pushClipboard(),
    });
    document.addEventListener('fullscreenchange', () => this._render());
    this._signal.onDropped = () => this._onSignalDropped();
    // Closing the browser's tab hangs up at once rather than leaving the host to notice the
    // silence.
    window.addEventListener('pagehide', () => {
      if (!this._sessionId || this._disposed) return;
      this._signal.send({ type: 'session.hangup', sessionId: this._sessionId });
      void this._cloud.endSession(this._sessionId, true).catch(() => {});
    });
    this._render();
    void this._start();
  }

  get phase(): TabPhase {
    return this._phase;
  }

  get title(): string {
    return displayCode(this.code);
  }

  setActive(active: boolean) {
    if (this._active === active) return;
    this._active = active;
    this.element.hidden = !active;
    this._session?.sendControl({ type: 'viewer_visibility', visible: active });
    if (!active) this._input.release();
    this._render();
  }

  setViewOnly(on: boolean) {
    this._viewOnly = on;
    if (on) this._input.release();
    this._session?.sendControl({ type: 'control', allowed: !on });
    this._render();
  }

  // The local clipboard to the host: text, and a PNG picture where the browser lets the page
  // read one (a picture too large for one message goes as a file).
  async pushClipboard() {
    const session = this._session;
    if (!session) return;
    try {
      let sent = false;
      const items = navigator.clipboard.read ? await navigator.clipboard.read().catch(() => [] as ClipboardItem[]) : [];
      for (const item of items) {
        if (item.types.includes('text/plain')) {
          session.sendControl({ type: 'clipboard', text: await (await item.getType('text/plain')).text() });
          sent = true;
        }
        if (item.types.includes('image/png')) {
          const png = await item.getType('image/png');
          const data = toBase64(new Uint8Array(await png.arrayBuffer()));
          if (data.length + 64 <= kMaxImageMessageChars) session.sendControl({ type: 'clipboard_image', mime: 'image/png', data });
          else void this._transfer?.sendFile(png, `clipboard-${Date.now()}.png`).catch(() => {});
          sent = true;
        }
      }
      if (!sent) session.sendControl({ type: 'clipboard', text: await navigator.clipboard.readText() });
      notify(W.clipboardPushed);
    } catch {
      notify(W.clipboardDenied);
    }
  }

  async toggleFullscreen() {
    try {
      if (document.fullscreenElement) {
        (navigator as NavigatorWithKeyboard).keyboard?.unlock();
        await document.exitFullscreen();
      } else {
        await this.element.requestFullscreen();
        // System keys (Escape, Alt+Tab where the browser lets go of them) go to the host.
        await (navigator as NavigatorWithKeyboard).keyboard?.lock().catch(() => {});
      }
    } catch {
      // Full screen refused: nothing changes.
    }
    this._render();
  }

  leave() {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    this.onClose();
  }

  async retry() {
    if (this._starting) return;
    this._attempt++;
    this._failed = false;
    this._accepted = false;
    this._pending = [];
    if (this._sessionId) this._signal.send({ type: 'session.hangup', sessionId: this._sessionId });
    this._sessionId = null;
    this._disposeSession();
    this._signal.disconnect();
    this._set('connecting', W.reconnecting, null);
    this._mode = '-';
    await this._start();
  }

  // Closing the tab: the host hears of it at once and the cloud ends the session.
  async dispose() {
    if (this._disposed) return;
    this._disposed = true;
    this._attempt++;
    this._input.dispose();
    for (const gesture of ['pointerdown', 'keydown']) document.removeEventListener(gesture, this._startSound, true);
    this._audio.srcObject = null;
    this._signal.onDropped = null;
    const id = this._sessionId;
    if (id) {
      this._signal.send({ type: 'session.hangup', sessionId: id });
      await this._cloud.endSession(id).catch(() => {});
    }
    this._disposeSession();
    this._signal.disconnect();
    this.element.remove();
  }

  private _gate() {
    return !this._viewOnly && this._phase === 'connected' && this._active && !this._disposed;
  }

  private async _start() {
    if (this._starting) return;
    this._starting = true;
    const attempt = ++this._attempt;
    this._signal.addHandler(this._onSignal);
    try {
      await this._signal.connect(this._cloud.signalUrl('viewer'));
      if (this._disposed) return;
      this._set('reaching', W.reaching, null);
      const started = await this._cloud.startSession(this.code, this._password);
      if (this._failed || this._disposed) return;
      this._sessionId = started.sessionId;
      this._render();
      this._preparePc(started.sessionId, started.iceServers);
      await this._flushPending();
      // "audio": hosts that can send their sound do; others read past the field.
      const ready = { type: 'session.viewer_ready', sessionId: started.sessionId, audio: true };
      this._signal.send(ready);
      setTimeout(() => {
        if (!this._disposed && !this._failed && this._attempt === attempt && this._sessionId === started.sessionId) this._signal.send(ready);
      }, kViewerReadyAgainMs);
      if (this._accepted && this._phase === 'reaching') this._set('negotiating', W.negotiating, null);
    } catch (e) {
      this._failed = true;
      this._set('failed', W.failed, friendly(e));
    } finally {
      this._starting = false;
    }
  }

  private _preparePc(sessionId: string, iceServers: RTCIceServer[]) {
    this._disposeSession();
    const s = new ViewerSession(iceServers, sessionId, this._signal);
    s.onTrack = (stream) => {
      this._video.srcObject = stream;
      void this._video.play().catch(() => {});
    };
    s.onAudioTrack = (stream) => {
      this._audio.srcObject = stream;
      void this._audio.play().catch(() => {});
    };
    s.onStatus = (code) => this._onStatus(code);
    s.onStats = (st) => this._onStats(st);
    const transfer = new FileTransfer({
      sendable: () => s.transferSendable(),
      bufferedAmount: () => s.xfer.bufferedAmount,
      sendText: (m) => s.sendControl(m as HostMessage),
      sendBinary: (frame) => void s.sendBinary(frame),
    });
    transfer.onEvent = (e) => this._onTransferEvent(e);
    s.onMessage = (m) => {
      if (!transfer.handleMessage(m)) this._onHostMessage(m);
    };
    s.onBinary = (data) => transfer.handleBinary(data);
    s.transferring = () => transfer.busy;
    this._transfer = transfer;
    this._session = s;
  }

  private async _flushPending() {
    const pending = this._pending;
    this._pending = [];
    for (const m of pending) await this._session?.handleRemoteSignal(m).catch(() => {});
  }

  private async _handleSignal(m: SignalMessage) {
    const sid = typeof m['sessionId'] === 'string' ? (m['sessionId'] as string) : '';
    if (sid && sid !== this._sessionId) return;
    switch (m.type) {
      case 'session.accepted':
        this._accepted = true;
        if (!this._failed) this._set('negotiating', W.negotiating, null);
        break;
      case 'session.offer':
      case 'session.answer':
      case 'session.ice_candidate':
        if (m.type === 'session.offer') {
          this._accepted = true;
          if (!this._failed && this._phase === 'reaching') this._set('negotiating', W.negotiating, null);
        }
        if (this._session) await this._session.handleRemoteSignal(m).catch(() => {});
        else this._pending.push(m);
        break;
      case 'session.connected': {
        if (this._disposed) return;
        this._mode = typeof m['mode'] === 'string' ? (m['mode'] as string) : this._session?.mode ?? '-';
        this._set('connected', W.connected, null);
        this._session?.sendControl({ type: 'viewer_visibility', visible: this._active });
        if (this._viewOnly) this._session?.sendControl({ type: 'control', allowed: false });
        this._session?.sendControl({ type: 'list_sources' });
        this._stage.focus({ preventScroll: true });
        this.onRemembered(this.code, this._password);
        break;
      }
      case 'session.ended':
      case 'session.failed':
      case 'session.rejected': {
        this._failed = true;
        const reason = String(m['error'] ?? m['reason'] ?? '');
        if (m.type === 'session.rejected') this._set('rejected', W.rejected, failReason(reason === 'bad_password' ? 'bad_device_password' : reason || 'rejected'));
        else if (m.type === 'session.failed') this._set('failed', W.connectionFailed, failReason(reason || 'ice_failed'));
        else this._set('ended', W.ended, failReason(reason || 'hangup'));
        this._pending = [];
        this._disposeSession();
        break;
      }
      default:
        break;
    }
  }

  private _onStatus(code: string) {
    if (this._disposed || this._failed) return;
    const lower = code.toLowerCase();
    if (lower.includes('failed') || lower.includes('closed')) {
      this._failed = true;
      this._set('failed', W.connectionFailed, W.linkFailedDetail);
      this._disposeSession();
      return;
    }
    if (!this._accepted && this._phase === 'reaching') return;
    if (code === 'video_stalled') {
      notify(statusLabel(code), 2000);
      return;
    }
    if (this._phase !== 'connected') {
      this._statusText = statusLabel(code);
      if (this._session && this._session.mode !== 'unknown') this._mode = this._session.mode;
      this._render();
    }
  }

  private _onStats(s: LinkStats) {
    const rtt = s.rttMs === null ? '' : ` · ${Math.round(s.rttMs)} ms`;
    const label = `${s.width}×${s.height} · ${Math.round(s.fps)} fps · ${Math.round(s.kbps)} kbps${rtt}`;
    if (label === this._stats) return;
    this._stats = label;
    this._render();
  }

  private _onHostMessage(m: HostMessage) {
    switch (m.type) {
      case 'sources_list': {
        const list = Array.isArray(m['sources']) ? (m['sources'] as { id?: unknown; name?: unknown }[]) : [];
        this._sources = list.map((s) => ({ id: String(s.id ?? ''), name: String(s.name ?? '') })).filter((s) => s.id);
        this._sourceName = typeof m['selectedName'] === 'string' ? (m['selectedName'] as string) : this._sourceName;
        this._renderSources();
        this._render();
        break;
      }
      case 'source_switched':
        this._sourceName = String(m['name'] ?? '');
        this._render();
        break;
      case 'clipboard_image': {
        if (m['mime'] !== 'image/png' || typeof m['data'] !== 'string') break;
        const bytes = Uint8Array.from(atob(m['data'] as string), (c) => c.charCodeAt(0));
        const item = new ClipboardItem({ 'image/png': new Blob([bytes], { type: 'image/png' }) });
        void navigator.clipboard?.write([item]).then(() => notify(W.clipboardReceived)).catch(() => {});
        break;
      }
      case 'source_switch_failed':
        notify(W.sourceSwitchFailed);
        break;
      case 'clipboard': {
        const text = String(m['text'] ?? '');
        // Writing needs the page focused; a refusal only skips the copy.
        void navigator.clipboard?.writeText(text).then(() => notify(W.clipboardReceived)).catch(() => {});
        break;
      }
      default:
        break;
    }
  }

  private _setPrivacy(on: boolean) {
    this._privacy = on;
    this._session?.sendControl({ type: 'privacy', on });
    this._render();
  }

  private _toggleSources() {
    if (this._sourceMenu.hidden) {
      this._session?.sendControl({ type: 'list_sources' });
      this._renderSources();
      this._sourceMenu.hidden = false;
    } else {
      this._sourceMenu.hidden = true;
    }
  }

  private _renderSources() {
    this._sourceMenu.replaceChildren(
      h('div', { class: 'menu-title' }, W.sourceSheetTitle),
      ...(this._sources.length
        ? this._sources.map((s) => {
            const b = h('button', { type: 'button', role: 'menuitem', class: s.name === this._sourceName ? 'current' : '' }, s.name);
            b.addEventListener('click', () => {
              this._session?.sendControl({ type: 'switch_source', sourceId: s.id });
              this._sourceMenu.hidden = true;
            });
            return b;
          })
        : [h('div', { class: 'muted' }, W.noSources)]),
    );
  }

  private _onSignalDropped() {
    if (this._disposed || this._failed) return;
    this._failed = true;
    this._pending = [];
    this._disposeSession();
    this._set('network_lost', W.networkLost, W.signallingLostDetail);
  }

  private async _sendFiles(files: File[]) {
    for (const f of files) {
      const transfer = this._transfer;
      if (!transfer || this._phase !== 'connected') return;
      try {
        await transfer.sendFile(f, f.name);
      } catch {
        // Reported through the transfer's events.
      }
    }
  }

  private _onTransferEvent(e: XferEvent) {
    switch (e.kind) {
      case 'progress':
        this._progress.hidden = e.percent >= 100;
        this._progressLabel.textContent = `${e.receiving ? W.receiving : W.sending} ${e.name}`;
        this._progressBar.value = e.percent;
        break;
      case 'sent':
        this._progress.hidden = true;
        notify(W.fileSent(e.name));
        break;
      case 'received': {
        this._progress.hidden = true;
        const url = URL.createObjectURL(e.file);
        const link = h('a', { href: url, download: e.name, class: 'download', 'data-role': 'download' }, W.fileReceived(e.name));
        this._received.append(link);
        notify(W.fileReceived(e.name));
        break;
      }
      case 'failed':
        this._progress.hidden = true;
        notify(W.fileFailed(failReason(e.error)));
        break;
      case 'cancelled':
        this._progress.hidden = true;
        notify(W.fileCancelled);
        break;
    }
  }

  private _disposeSession() {
    this._transfer?.dispose();
    this._transfer = null;
    this._session?.dispose();
    this._session = null;
    this._input.release();
  }

  private _set(phase: TabPhase, text: string, detail: string | null) {
    this._phase = phase;
    this._statusText = text;
    this._detail = detail;
    this._render();
  }

  private _render() {
    const el = this.element;
    el.dataset['phase'] = this._phase;
    el.dataset['session'] = this._sessionId ?? '';
    el.dataset['source'] = this._sourceName ?? '';
    el.classList.toggle('controlling', this._gate());
    const parts = [this._statusText];
    if (this._detail) parts.push(this._detail);
    if (this._phase === 'connected') parts.push(modeLabel(this._mode));
    if (this._sourceName) parts.push(W.sourceLine(this._sourceName));
    if (this._stats && this._phase === 'connected') parts.push(this._stats);
    this._statusEl.textContent = parts.join(' · ');
    this._statusEl.classList.toggle('alert', this._failed);
    setLabel(this._viewOnlyButton, this._viewOnly ? W.viewOnlyOn : W.viewOnlyOff, this._viewOnly);
    setLabel(this._privacyButton, this._privacy ? W.privacyOn : W.privacyOff, this._privacy);
    setLabel(this._fullscreenButton, document.fullscreenElement ? W.leaveFullScreen : W.enterFullScreen, !!document.fullscreenElement);
  }
}

interface NavigatorWithKeyboard extends Navigator {
  keyboard?: { lock(keys?: string[]): Promise<void>; unlock(): void };
}

function setLabel(b: HTMLButtonElement, label: string, on: boolean) {
  b.title = label;
  b.setAttribute('aria-label', label);
  b.setAttribute('aria-pressed', String(on));
  const span = b.querySelector('span:last-child');
  if (span) span.textContent = label;
}

// The local cursor: the desktop's arrow, teal with a dark and a white outline.
function cursorSvg(): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '20');
  svg.setAttribute('height', '26');
  svg.setAttribute('viewBox', '-1.5 -1.5 20 29');
  const d = 'M0 0 L0 21 L5.2 16.2 L9.2 25 L12.2 23.8 L7.6 14.4 L14 14.4 Z';
  for (const [stroke, width, fill] of [['#0B1220', '2.4', 'none'], ['none', '0', '#14B8A6'], ['#FFFFFF', '1.1', 'none']] as const) {
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', d);
    p.setAttribute('fill', fill);
    p.setAttribute('stroke', stroke);
    p.setAttribute('stroke-width', width);
    p.setAttribute('stroke-linejoin', 'round');
    svg.append(p);
  }
  return svg;
}
