import assert from 'node:assert/strict';
import { test } from 'node:test';
import { panToWheel, toNormalized, wheelDelta } from '../../src/letterbox';

test('positions map through the letterboxed picture', () => {
  const near = (p: { x: number; y: number } | null, x: number, y: number) => {
    if (!p) throw new Error('over a bar');
    assert.ok(Math.abs(p.x - x) < 1e-3 && Math.abs(p.y - y) < 1e-3, JSON.stringify(p));
  };
  // A wide view: bars left and right (picture 888.9 wide, margins 55.6).
  near(toNormalized(55.56, 250, 1000, 500, 1920, 1080), 0, 0.5);
  near(toNormalized(500, 250, 1000, 500, 1920, 1080), 0.5, 0.5);
  assert.equal(toNormalized(30, 250, 1000, 500, 1920, 1080), null);
  // A tall view: bars above and below.
  near(toNormalized(320, 480, 640, 960, 640, 480), 0.5, 0.5);
  assert.equal(toNormalized(320, 100, 640, 960, 640, 480), null);
  // No frame yet: 1920 × 1080; no view: nothing.
  near(toNormalized(500, 250, 1000, 500, 0, 0), 0.5, 0.5);
  assert.equal(toNormalized(1, 1, 0, 500, 1920, 1080), null);
});

test('wheel notches and pans', () => {
  assert.deepEqual(wheelDelta(0, 100), { delta: -120, horizontal: false });
  assert.deepEqual(wheelDelta(0, -3), { delta: 120, horizontal: false });
  assert.deepEqual(wheelDelta(40, 2), { delta: -120, horizontal: true });
  assert.equal(wheelDelta(0, 0), null);
  assert.deepEqual([0.05, -4, 30, 0].map(panToWheel), [-1, 48, -240, 0]);
});
