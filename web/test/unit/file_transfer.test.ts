import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { FileTransfer, decodeChunk, encodeChunk, safeName, type XferChannel, type XferEvent } from '../../src/file_transfer';
import { RollingSha256 } from '../../src/sha256';

test('the rolling SHA-256 matches the whole-buffer digest however it is fed', () => {
  for (const size of [0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 300000]) {
    const data = randomBytes(size);
    const expected = createHash('sha256').update(data).digest('hex');
    for (const piece of [1, 7, 64, 49152]) {
      const h = new RollingSha256();
      for (let i = 0; i < size; i += piece) h.add(new Uint8Array(data.subarray(i, i + piece)));
      assert.equal(h.finishHex(), expected, `${size} bytes in pieces of ${piece}`);
    }
  }
});

test('chunk frames', () => {
  const f = encodeChunk(new Uint8Array([9, 8, 7]), 'abc', 0x01020304);
  assert.deepEqual([...f], [0x48, 0x56, 1, 1, 1, 2, 3, 4, 3, 97, 98, 99, 9, 8, 7]);
  assert.deepEqual(decodeChunk(f), { payload: new Uint8Array([9, 8, 7]), id: 'abc', index: 0x01020304 });
  const long = decodeChunk(encodeChunk(new Uint8Array(), 'x'.repeat(300), 1));
  assert.equal(long?.id.length, 255);
  assert.equal(decodeChunk(f.subarray(0, 9)), null);
  assert.equal(decodeChunk(new Uint8Array([0x48, 0x56, 1, 2, 0, 0, 0, 0, 0, 0])), null);
  assert.equal(decodeChunk(new Uint8Array([0x48, 0x56, 1, 1, 0, 0, 0, 0, 5, 0])), null);
  assert.equal(safeName('dir/sub\\a:b?.txt'), 'a_b_.txt');
});

// Two ends joined in memory. `tamper` may drop or reorder what the sender sends.
function pair(tamper: (frames: Uint8Array[]) => Uint8Array[] = (f) => f) {
  const events: XferEvent[] = [];
  let toReceiver: Uint8Array[] = [];
  const channel = (deliver: (m: Record<string, unknown> | Uint8Array) => void): XferChannel => ({
    sendable: () => true,
    bufferedAmount: () => 0,
    sendText: (m) => queueMicrotask(() => deliver(JSON.parse(JSON.stringify(m)))),
    sendBinary: (frame) => deliver(frame.slice()),
  });
  let sender!: FileTransfer;
  const receiver = new FileTransfer(channel((m) => (m instanceof Uint8Array ? sender.handleBinary(m.buffer as ArrayBuffer) : sender.handleMessage(m))));
  sender = new FileTransfer(
    channel((m) => {
      if (m instanceof Uint8Array) {
        toReceiver.push(m);
        return;
      }
      // Frames go over before the message that follows them, after the tampering.
      for (const frame of tamper(toReceiver)) receiver.handleBinary(frame.buffer as ArrayBuffer);
      toReceiver = [];
      receiver.handleMessage(m);
    }),
  );
  receiver.onEvent = (e) => events.push(e);
  return { sender, events };
}

test('files arrive byte-identical, whatever their size', async () => {
  for (const size of [0, 1, 49152, 49153, 400000]) {
    const data = randomBytes(size);
    const { sender, events } = pair();
    await sender.sendFile(new Blob([data]), 'a/b.bin');
    const got = events.find((e) => e.kind === 'received');
    assert.ok(got && got.kind === 'received', `${size}: ${JSON.stringify(events)}`);
    assert.equal(got.name, 'b.bin');
    assert.deepEqual(Buffer.from(await got.file.arrayBuffer()), data, `${size} bytes`);
  }
});

test('reordered chunks are put in order; a lost chunk is resent from where the file stopped', async () => {
  const data = randomBytes(49152 * 5 + 17);
  let dropped = false;
  const { sender, events } = pair((frames) => {
    const out = [...frames].reverse();
    if (!dropped && out.length > 2) {
      dropped = true;
      return out.slice(0, -1); // chunk 0 never arrives the first time
    }
    return out;
  });
  await sender.sendFile(new Blob([data]), 'r.bin');
  const got = events.find((e) => e.kind === 'received');
  assert.ok(got && got.kind === 'received', JSON.stringify(events));
  assert.deepEqual(Buffer.from(await got.file.arrayBuffer()), data);
});

test('a corrupted chunk fails the file with hash_mismatch on both ends', async () => {
  const data = randomBytes(1000);
  const { sender, events } = pair((frames) =>
    frames.map((f) => {
      const copy = f.slice();
      copy[copy.length - 1] ^= 0xff;
      return copy;
    }),
  );
  await assert.rejects(sender.sendFile(new Blob([data]), 'x.bin'), /hash_mismatch/);
  assert.ok(events.some((e) => e.kind === 'failed' && e.error === 'hash_mismatch'));
  assert.ok(!events.some((e) => e.kind === 'received'));
});
