// One viewer-side peer session: answers the host's offer, trickles candidates, owns the two
// pre-negotiated channels ("input": unordered, 80 ms lifetime; "xfer": ordered), keeps the
// heartbeat, and reports status codes, statistics and the host's messages to its owner.
import { preferH264Sdp, preferP2pIceServers } from './sdp';
import type { SignalMessage } from './signal_client';

export interface SignalSender {
  send(m: SignalMessage): void;
}

export interface LinkStats {
  fps: number;
  kbps: number;
  rttMs: number | null;
  width: number;
  height: number;
  framesDecoded: number;
}

export type HostMessage = Record<string, unknown> & { type: string };

const kHeartbeatMs = 1000;
const kPeerSilenceMs = 5000;
const kPeerSilenceWhileTransferringMs = 45000;

export class ViewerSession {
  onStatus: (code: string) => void = () => {};
  onStats: (s: LinkStats) => void = () => {};
  // Text messages of the host other than heartbeats; binary ones (file chunks) separately.
  onMessage: (m: HostMessage) => void = () => {};
  onBinary: (data: ArrayBuffer) => void = () => {};
  onTrack: (stream: MediaStream) => void = () => {};
  // The host's sound, offered because viewer_ready asked for it.
  onAudioTrack: (stream: MediaStream) => void = () => {};
  // Set by the transfer while a file is under way: the host may be too busy to beat in time.
  transferring = () => false;

  readonly pc: RTCPeerConnection;
  readonly input: RTCDataChannel;
  readonly xfer: RTCDataChannel;
  mode: 'p2p' | 'relay' | 'unknown' = 'unknown';
  private _disposed = false;
  private _remoteSet = false;
  private _pendingCandidates: RTCIceCandidateInit[] = [];
  private _iceEverConnected = false;
  private _failureReported = false;
  private _timers: number[] = [];
  private _lastPeerMessage = 0;
  private _peerBeats = false;
  private _silenceReported = false;
  private _lastBytes = 0;
  private _lastFrames = 0;
  private _lastStatsAt = 0;

  constructor(
    iceServers: RTCIceServer[],
    readonly sessionId: string,
    private readonly _signal: SignalSender,
  ) {
    this.pc = new RTCPeerConnection({
      iceServers: preferP2pIceServers(iceServers),
      bundlePolicy: 'max-bundle',
      rtcpMuxPolicy: 'require',
      iceTransportPolicy: 'all',
      iceCandidatePoolSize: 10,
    });
    this.pc.onicecandidate = (e) => {
      if (this._disposed || !e.candidate || !e.candidate.candidate) return;
      this._signal.send({
        type: 'session.ice_candidate',
        sessionId: this.sessionId,
        candidate: { candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex },
      });
    };
    this.pc.oniceconnectionstatechange = () => this._onIceState();
    this.pc.ontrack = (e) => {
      if (this._disposed) return;
      // Sound plays from its own element, so the picture's element keeps its stream.
      if (e.track.kind === 'audio') {
        this.onAudioTrack(new MediaStream([e.track]));
        return;
      }
      const stream = e.streams[0] ?? new MediaStream([e.track]);
      this.onTrack(stream);
      this.onStatus('remote_track');
    };
    this.input = this.pc.createDataChannel('input', { negotiated: true, id: 0, ordered: false, maxPacketLifeTime: 80, protocol: 'sctp' });
    this.xfer = this.pc.createDataChannel('xfer', { negotiated: true, id: 1, ordered: true, protocol: 'sctp' });
    for (const ch of [this.input, this.xfer]) {
      ch.binaryType = 'arraybuffer';
      ch.onmessage = (e) => this._onChannelMessage(e.data);
    }
    this.xfer.bufferedAmountLowThreshold = 256 * 1024;
    this._timers.push(window.setInterval(() => this._heartbeat(), kHeartbeatMs));
    this._timers.push(window.setInterval(() => void this._pollStats(), 1000));
  }

  get disposed() {
    return this._disposed;
  }

  async handleRemoteSignal(m: SignalMessage): Promise<void> {
    if (this._disposed) return;
    if (m.type === 'session.offer') {
      const sdp = m['sdp'] as { type?: string; sdp?: string } | undefined;
      if (!sdp || typeof sdp !== 'object') throw new Error('bad_offer');
      const state = this.pc.signalingState;
      if (state !== 'stable' && state !== 'have-remote-offer') return;
      try {
        await this.pc.setRemoteDescription({ type: (sdp.type as RTCSdpType) ?? 'offer', sdp: String(sdp.sdp ?? '') });
      } catch (e) {
        this.onStatus(`signal_offer_ignored:${String(e)}`);
        return;
      }
      this._remoteSet = true;
      await this._addPendingCandidates();
      this._preferH264Receive();
      const answer = await this.pc.createAnswer();
      const rewritten = preferH264Sdp(answer.sdp ?? '');
      await this.pc.setLocalDescription({ type: answer.type, sdp: rewritten });
      if (this._disposed) return;
      this._signal.send({ type: 'session.answer', sessionId: this.sessionId, sdp: { type: answer.type, sdp: rewritten } });
    } else if (m.type === 'session.ice_candidate') {
      const c = m['candidate'] as RTCIceCandidateInit | undefined;
      if (!c || typeof c !== 'object') return;
      const init: RTCIceCandidateInit = { candidate: String(c.candidate ?? '') };
      if (typeof c.sdpMid === 'string') init.sdpMid = c.sdpMid;
      if (typeof c.sdpMLineIndex === 'number') init.sdpMLineIndex = c.sdpMLineIndex;
      if (!this._remoteSet) {
        this._pendingCandidates.push(init);
        return;
      }
      await this.pc.addIceCandidate(init).catch(() => {});
    }
  }

  // Input goes on the input channel first, everything else on the transfer channel first.
  sendInput(m: HostMessage) {
    this._send(m, [this.input, this.xfer]);
  }

  sendControl(m: HostMessage) {
    this._send(m, [this.xfer, this.input]);
  }

  sendBinary(data: Uint8Array): boolean {
    if (this._disposed || !this._sendable(this.xfer)) return false;
    this.xfer.send(data as Uint8Array<ArrayBuffer>);
    return true;
  }

  transferSendable(): boolean {
    return !this._disposed && this._sendable(this.xfer);
  }

  dispose() {
    if (this._disposed) return;
    this._disposed = true;
    for (const t of this._timers) clearInterval(t);
    this._timers = [];
    for (const ch of [this.input, this.xfer]) {
      try {
        ch.close();
      } catch {
        // Closing a channel that never opened.
      }
    }
    this.pc.close();
  }

  private _send(m: HostMessage, order: RTCDataChannel[]) {
    if (this._disposed) return;
    const text = JSON.stringify(m);
    for (const ch of order) {
      if (!this._sendable(ch)) continue;
      try {
        ch.send(text);
        return;
      } catch {
        // The other channel may still take it.
      }
    }
  }

  private _sendable(ch: RTCDataChannel) {
    if (ch.readyState === 'open') return true;
    if (ch.readyState === 'closing' || ch.readyState === 'closed') return false;
    return this._iceEverConnected;
  }

  private _onChannelMessage(data: unknown) {
    if (this._disposed) return;
    this._lastPeerMessage = Date.now();
    this._silenceReported = false;
    if (data instanceof ArrayBuffer) {
      this.onBinary(data);
      return;
    }
    let m: unknown;
    try {
      m = JSON.parse(String(data));
    } catch {
      return;
    }
    if (!m || typeof m !== 'object' || typeof (m as HostMessage).type !== 'string') return;
    if ((m as HostMessage).type === 'heartbeat') {
      this._peerBeats = true;
      return;
    }
    try {
      this.onMessage(m as HostMessage);
    } catch {
      // One bad message is lost; the channel stays in use.
    }
  }

  private _heartbeat() {
    if (this._disposed || this.input.readyState !== 'open') return;
    this.sendInput({ type: 'heartbeat' });
    if (!this._peerBeats || this._silenceReported) return;
    const limit = this.transferring() ? kPeerSilenceWhileTransferringMs : kPeerSilenceMs;
    if (Date.now() - this._lastPeerMessage < limit) return;
    this._silenceReported = true;
    this.onStatus('ice:failed');
    this._reportFailure();
  }

  private _onIceState() {
    if (this._disposed) return;
    const state = this.pc.iceConnectionState;
    this.onStatus(`ice:${state}`);
    if (state === 'connected' || state === 'completed') {
      this._iceEverConnected = true;
      this._failureReported = false;
      this._lastPeerMessage = Date.now();
      void this._detectMode().then(() => {
        if (this._disposed) return;
        this._signal.send({ type: 'session.connected', sessionId: this.sessionId, mode: this.mode });
      });
    } else if (state === 'failed') {
      this._reportFailure();
    }
  }

  private _reportFailure() {
    if (this._disposed || this._failureReported) return;
    this._failureReported = true;
    this._signal.send({ type: 'session.fail', sessionId: this.sessionId, error: 'ice_failed' });
  }

  private async _detectMode() {
    try {
      const stats = await this.pc.getStats();
      let pairId: string | undefined;
      stats.forEach((r) => {
        if (r.type === 'transport' && r.selectedCandidatePairId) pairId = r.selectedCandidatePairId;
      });
      if (!pairId) {
        stats.forEach((r) => {
          if (r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded') pairId = r.id;
        });
      }
      const pair = pairId ? stats.get(pairId) : undefined;
      const local = pair ? stats.get(pair.localCandidateId) : undefined;
      const remote = pair ? stats.get(pair.remoteCandidateId) : undefined;
      if (!local || !remote) return;
      this.mode = local.candidateType === 'relay' || remote.candidateType === 'relay' ? 'relay' : 'p2p';
    } catch {
      // The mode stays unknown.
    }
  }

  private _preferH264Receive() {
    const caps = RTCRtpReceiver.getCapabilities?.('video');
    if (!caps) return;
    const h264 = caps.codecs.filter((c) => c.mimeType.toLowerCase() === 'video/h264');
    if (!h264.length) return;
    const rest = caps.codecs.filter((c) => c.mimeType.toLowerCase() !== 'video/h264');
    for (const t of this.pc.getTransceivers()) {
      if (t.receiver.track?.kind !== 'video') continue;
      try {
        t.setCodecPreferences([...h264, ...rest]);
      } catch {
        // The SDP rewrite still puts H.264 first.
      }
    }
  }

  private async _addPendingCandidates() {
    const pending = this._pendingCandidates;
    this._pendingCandidates = [];
    for (const c of pending) await this.pc.addIceCandidate(c).catch(() => {});
  }

  private async _pollStats() {
    if (this._disposed || !this._iceEverConnected) return;
    try {
      const stats = await this.pc.getStats();
      let inbound: Record<string, number> | undefined;
      let rtt: number | null = null;
      stats.forEach((r) => {
        if (r.type === 'inbound-rtp' && r.kind === 'video') inbound = r;
        if (r.type === 'candidate-pair' && r.nominated && typeof r.currentRoundTripTime === 'number') rtt = r.currentRoundTripTime * 1000;
      });
      if (!inbound) return;
      const now = Date.now();
      const bytes = inbound['bytesReceived'] ?? 0;
      const frames = inbound['framesDecoded'] ?? 0;
      const dt = this._lastStatsAt ? (now - this._lastStatsAt) / 1000 : 0;
      const s: LinkStats = {
        fps: dt > 0 ? (frames - this._lastFrames) / dt : 0,
        kbps: dt > 0 ? ((bytes - this._lastBytes) * 8) / 1000 / dt : 0,
        rttMs: rtt,
        width: inbound['frameWidth'] ?? 0,
        height: inbound['frameHeight'] ?? 0,
        framesDecoded: frames,
      };
      this._lastStatsAt = now;
      this._lastBytes = bytes;
      this._lastFrames = frames;
      if (!this._disposed) this.onStats(s);
    } catch {
      // Statistics are optional.
    }
  }
}
