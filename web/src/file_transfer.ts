// Files both ways over the transfer channel: "file_start", binary chunk frames of 48 KiB
// ("HV", 1, 1, index, id), "file_end" with the SHA-256 of the whole file; the receiver confirms
// every eight chunks, the sender keeps at most 32 chunks beyond the confirmed one in flight and
// resumes from where an incomplete file stopped. Received files are kept in memory and offered
// as downloads.
import { RollingSha256 } from './sha256';

export const kChunkSize = 49152;
const kWindow = 32;
const kAckStep = 8;
const kMaxWaiting = 64;
const kBufferLimit = 524288;
const kWindowWaitMs = 60000;
const kBufferWaitMs = 45000;
const kChannelWaitMs = 15000;
const kResumeRounds = 4;
const kAttempts = 5;

export interface XferChannel {
  sendable(): boolean;
  bufferedAmount(): number;
  sendText(m: Record<string, unknown>): void;
  sendBinary(frame: Uint8Array): void;
}

export type XferEvent =
  | { kind: 'progress'; name: string; percent: number; receiving: boolean }
  | { kind: 'sent'; name: string }
  | { kind: 'received'; name: string; file: Blob }
  | { kind: 'failed'; name: string; error: string }
  | { kind: 'cancelled'; name: string };

export class TransferCancelled extends Error {
  constructor() {
    super('file_cancelled');
  }
}

export function encodeChunk(payload: Uint8Array, id: string, index: number): Uint8Array {
  const idBytes = new TextEncoder().encode(id).subarray(0, 255);
  const frame = new Uint8Array(9 + idBytes.length + payload.length);
  frame.set([0x48, 0x56, 1, 1]);
  new DataView(frame.buffer).setUint32(4, index >>> 0);
  frame[8] = idBytes.length;
  frame.set(idBytes, 9);
  frame.set(payload, 9 + idBytes.length);
  return frame;
}

export function decodeChunk(frame: Uint8Array): { payload: Uint8Array; id: string; index: number } | null {
  if (frame.length < 10 || frame[0] !== 0x48 || frame[1] !== 0x56 || frame[2] !== 1 || frame[3] !== 1) return null;
  const l = frame[8]!;
  if (frame.length < 9 + l) return null;
  const index = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(4);
  return { payload: frame.subarray(9 + l), id: new TextDecoder().decode(frame.subarray(9, 9 + l)), index };
}

interface Ack {
  ok: boolean;
  error?: string;
  resumeFrom?: number;
  resumeIndex?: number;
}

interface Incoming {
  id: string;
  name: string;
  size: number;
  parts: Uint8Array[];
  hash: RollingSha256;
  next: number;
  lastAcked: number;
  written: number;
  waiting: Map<number, Uint8Array>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class FileTransfer {
  onEvent: (e: XferEvent) => void = () => {};
  private _attempt = 0;
  private _cancelled = false;
  private _outgoing: string | null = null;
  private _acks = new Map<string, (a: Ack) => void>();
  private _acked = new Map<string, number>();
  private _incoming = new Map<string, Incoming>();
  private _queue: Promise<void> = Promise.resolve();
  private _disposed = false;

  constructor(private readonly _channel: XferChannel) {}

  get busy() {
    return this._outgoing !== null || this._incoming.size > 0;
  }

  dispose() {
    this._disposed = true;
    for (const done of this._acks.values()) done({ ok: false, error: 'disposed' });
    this._acks.clear();
    this._incoming.clear();
  }

  cancel() {
    this._cancelled = true;
    if (this._outgoing) {
      this._channel.sendText({ type: 'file_abort', id: this._outgoing, error: 'cancelled' });
      this._complete(this._outgoing, { ok: false, error: 'cancelled' });
    }
    for (const f of [...this._incoming.values()]) this._failIncoming(f, 'cancelled');
  }

  async sendFile(file: Blob, name: string): Promise<void> {
    this._cancelled = false;
    let lastError = 'send_failed';
    for (let attempt = 1; attempt <= kAttempts; attempt++) {
      if (this._cancelled) return this._endCancelled(name);
      try {
        await this._sendAttempt(file, name);
        return;
      } catch (e) {
        if (e instanceof TransferCancelled || this._cancelled) return this._endCancelled(name);
        lastError = e instanceof Error ? e.message : String(e);
        if (this._disposed) break;
        if (attempt < kAttempts) await sleep(600 + 400 * (attempt - 1));
      }
    }
    this.onEvent({ kind: 'failed', name, error: lastError });
    throw new Error(lastError);
  }

  // Text messages of the transfer ("file_*"); false when the message is not one.
  handleMessage(m: Record<string, unknown>): boolean {
    const type = String(m['type'] ?? '');
    if (!type.startsWith('file_')) return false;
    const id = typeof m['id'] === 'string' ? m['id'] : '';
    if (!id) return true;
    if (type === 'file_chunk_ack') {
      const index = typeof m['index'] === 'number' ? Math.trunc(m['index']) : 0;
      if (index > (this._acked.get(id) ?? -1)) this._acked.set(id, index);
      return true;
    }
    this._enqueue(() => this._onQueued(type, id, m));
    return true;
  }

  handleBinary(data: ArrayBuffer) {
    this._enqueue(() => this._onFrame(new Uint8Array(data)));
  }

  private _enqueue(job: () => void | Promise<void>) {
    this._queue = this._queue.then(job).catch(() => {});
  }

  private _endCancelled(name: string): never {
    this.onEvent({ kind: 'cancelled', name });
    throw new TransferCancelled();
  }

  private async _waitForChannel() {
    const deadline = Date.now() + kChannelWaitMs;
    while (Date.now() < deadline && !this._disposed) {
      if (this._channel.sendable()) return;
      await sleep(50);
    }
    if (!this._channel.sendable()) throw new Error('xfer_channel_closed');
  }

  private async _sendAttempt(file: Blob, name: string) {
    const id = `${Date.now() * 1000}-${this._attempt++}`;
    this._outgoing = id;
    const size = file.size;
    try {
      await this._waitForChannel();
      this._channel.sendText({ type: 'file_start', id, name, size, chunkSize: kChunkSize, bin: true });
      let ack = this._expectAck(id);
      let sha: string;
      try {
        sha = (await this._sendChunks(file, id, 0, 0, true, name))!;
        if (this._cancelled) throw new TransferCancelled();
        this._channel.sendText({ type: 'file_end', id, sha256: sha });
      } catch (e) {
        this._acks.delete(id);
        this._channel.sendText({ type: 'file_abort', id, error: e instanceof Error ? e.message : String(e) });
        throw e;
      }
      for (let round = 0; ; ) {
        const a = await ack;
        this._acks.delete(id);
        this._acked.delete(id);
        if (a.ok) {
          this.onEvent({ kind: 'sent', name });
          return;
        }
        if (this._cancelled || a.error === 'cancelled') throw new TransferCancelled();
        if (a.error === 'incomplete' && a.resumeFrom !== undefined && a.resumeIndex !== undefined && a.resumeFrom >= 0 && a.resumeFrom < size) {
          if (round >= kResumeRounds) throw new Error('file_resume_exhausted');
          ack = this._expectAck(id);
          try {
            await this._sendChunks(file, id, a.resumeIndex, a.resumeFrom, false, name);
            this._channel.sendText({ type: 'file_end', id, sha256: sha });
          } catch (e) {
            this._acks.delete(id);
            this._channel.sendText({ type: 'file_abort', id, error: e instanceof Error ? e.message : String(e) });
            throw e;
          }
          round++;
          continue;
        }
        throw new Error(a.error || 'file_nack');
      }
    } finally {
      if (this._outgoing === id) this._outgoing = null;
    }
  }

  private _expectAck(id: string): Promise<Ack> {
    this._acked.set(id, this._acked.get(id) ?? 0);
    return new Promise((resolve) => this._acks.set(id, resolve));
  }

  private _complete(id: string, a: Ack) {
    const done = this._acks.get(id);
    this._acks.delete(id);
    done?.(a);
  }

  private _check() {
    if (this._disposed) throw new Error('disposed');
    if (this._cancelled) throw new TransferCancelled();
    if (!this._channel.sendable()) throw new Error('xfer_channel_closed');
  }

  private async _sendChunks(file: Blob, id: string, index: number, offset: number, hashing: boolean, name: string) {
    const hash = hashing ? new RollingSha256() : null;
    const size = file.size;
    if (offset > 0) this._acked.set(id, index);
    let i = index;
    let at = offset;
    while (at < size) {
      if (this._disposed) throw new Error('disposed');
      if (this._cancelled) throw new TransferCancelled();
      const bytes = new Uint8Array(await file.slice(at, Math.min(size, at + kChunkSize)).arrayBuffer());
      if (bytes.length === 0) break;
      hash?.add(bytes);
      let deadline = Date.now() + kWindowWaitMs;
      while (i - (this._acked.get(id) ?? 0) >= kWindow) {
        this._check();
        if (Date.now() > deadline) throw new Error('xfer_backpressure_timeout');
        await sleep(10);
      }
      deadline = Date.now() + kBufferWaitMs;
      while (this._channel.bufferedAmount() > kBufferLimit) {
        this._check();
        if (Date.now() > deadline) throw new Error('xfer_backpressure_timeout');
        await sleep(5);
      }
      this._check();
      this._channel.sendBinary(encodeChunk(bytes, id, i));
      at += bytes.length;
      this.onEvent({ kind: 'progress', name, percent: size > 0 ? Math.floor((at * 100) / size) : 100, receiving: false });
      i++;
    }
    if (at !== size) throw new Error('short_read');
    return hash ? hash.finishHex() : null;
  }

  private _onQueued(type: string, id: string, m: Record<string, unknown>) {
    const f = this._incoming.get(id);
    switch (type) {
      case 'file_start': {
        this._incoming.delete(id);
        const name = typeof m['name'] === 'string' && m['name'] ? (m['name'] as string) : 'file.bin';
        const size = typeof m['size'] === 'number' ? Math.trunc(m['size']) : 0;
        this._incoming.set(id, { id, name, size, parts: [], hash: new RollingSha256(), next: 0, lastAcked: -1, written: 0, waiting: new Map() });
        break;
      }
      case 'file_chunk':
        if (f && typeof m['data'] === 'string' && m['data']) {
          try {
            const bin = Uint8Array.from(atob(m['data'] as string), (c) => c.charCodeAt(0));
            this._accept(f, typeof m['index'] === 'number' ? m['index'] : f.next, bin);
          } catch (e) {
            this._failIncoming(f, e instanceof Error ? e.message : String(e));
          }
        }
        break;
      case 'file_abort':
        if (f) this._failIncoming(f, typeof m['error'] === 'string' && m['error'] ? (m['error'] as string) : 'aborted');
        break;
      case 'file_end': {
        if (!f) {
          this._channel.sendText({ type: 'file_nack', id, error: 'unknown_id' });
          break;
        }
        if (f.written !== f.size) {
          this._channel.sendText({ type: 'file_nack', id, error: 'incomplete', resumeFrom: f.written, resumeIndex: f.next });
          break;
        }
        const digest = f.hash.finishHex();
        const expected = typeof m['sha256'] === 'string' ? (m['sha256'] as string) : '';
        this._incoming.delete(id);
        if (expected && expected.toLowerCase() !== digest) {
          this._channel.sendText({ type: 'file_nack', id, error: 'hash_mismatch' });
          this.onEvent({ kind: 'failed', name: f.name, error: 'hash_mismatch' });
          break;
        }
        this._channel.sendText({ type: 'file_ack', id });
        this.onEvent({ kind: 'progress', name: f.name, percent: 100, receiving: true });
        this.onEvent({ kind: 'received', name: safeName(f.name), file: new Blob(f.parts as BlobPart[]) });
        break;
      }
      case 'file_ack':
        this._complete(id, { ok: true });
        break;
      case 'file_nack': {
        const a: Ack = { ok: false, error: typeof m['error'] === 'string' ? (m['error'] as string) : 'nack' };
        if (typeof m['resumeFrom'] === 'number') a.resumeFrom = Math.trunc(m['resumeFrom']);
        if (typeof m['resumeIndex'] === 'number') a.resumeIndex = Math.trunc(m['resumeIndex']);
        this._complete(id, a);
        break;
      }
      default:
        break;
    }
  }

  private _onFrame(frame: Uint8Array) {
    const c = decodeChunk(frame);
    if (!c) return;
    const f = this._incoming.get(c.id);
    if (!f) return;
    try {
      this._accept(f, c.index, c.payload.slice());
    } catch (e) {
      this._failIncoming(f, e instanceof Error ? e.message : String(e));
      return;
    }
    if (f.next - f.lastAcked >= kAckStep) {
      this._channel.sendText({ type: 'file_chunk_ack', id: f.id, index: f.next });
      f.lastAcked = f.next;
    }
    const percent = f.size <= 0 ? 100 : Math.min(100, Math.floor((f.written * 100) / f.size));
    this.onEvent({ kind: 'progress', name: f.name, percent, receiving: true });
  }

  private _accept(f: Incoming, k: number, data: Uint8Array) {
    if (k < f.next) return;
    if (k > f.next) {
      if (f.waiting.size > kMaxWaiting) throw new Error(`out_of_order:${k}/${f.next}`);
      f.waiting.set(k, data);
      return;
    }
    this._write(f, data);
    for (let w = f.waiting.get(f.next); w; w = f.waiting.get(f.next)) {
      f.waiting.delete(f.next);
      this._write(f, w);
    }
  }

  private _write(f: Incoming, data: Uint8Array) {
    if (data.length) {
      f.parts.push(data);
      f.hash.add(data);
      f.written += data.length;
    }
    f.next++;
    if (f.size >= 1 && f.written > f.size) throw new Error('overflow');
  }

  private _failIncoming(f: Incoming, reason: string) {
    if (!this._incoming.has(f.id)) return;
    this._incoming.delete(f.id);
    this._channel.sendText({ type: 'file_nack', id: f.id, error: reason });
    if (reason === 'cancelled') this.onEvent({ kind: 'cancelled', name: f.name });
    else this.onEvent({ kind: 'failed', name: f.name, error: reason });
  }
}

// The base name with the characters file systems refuse replaced.
export function safeName(name: string): string {
  const base = name.split(/[\\/]/).pop() || 'file.bin';
  return base.replace(/[<>:"/\\|?*]/g, '_');
}
