// The picture is shown whole and centred in its view ("contain"); a pointer position in the view
// maps to 0..1 across the remote picture, or to nothing over the bars.

export interface Point {
  x: number;
  y: number;
}

export interface PictureRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function pictureRect(viewWidth: number, viewHeight: number, videoWidth: number, videoHeight: number): PictureRect | null {
  if (!(viewWidth > 0) || !(viewHeight > 0)) return null;
  // Until the first frame reports its size the picture counts as 1920 × 1080.
  const w = videoWidth >= 1 && videoHeight >= 1 ? videoWidth : 1920;
  const h = videoWidth >= 1 && videoHeight >= 1 ? videoHeight : 1080;
  const aspect = w / h;
  if (viewWidth / viewHeight > aspect) {
    const width = aspect * viewHeight;
    return { left: (viewWidth - width) / 2, top: 0, width, height: viewHeight };
  }
  const height = viewWidth / aspect;
  return { left: 0, top: (viewHeight - height) / 2, width: viewWidth, height };
}

export function toNormalized(
  x: number,
  y: number,
  viewWidth: number,
  viewHeight: number,
  videoWidth: number,
  videoHeight: number,
): Point | null {
  const r = pictureRect(viewWidth, viewHeight, videoWidth, videoHeight);
  if (!r) return null;
  const nx = (x - r.left) / r.width;
  const ny = (y - r.top) / r.height;
  if (nx < 0 || nx > 1 || ny < 0 || ny > 1) return null;
  return { x: nx, y: ny };
}

// One wheel notch is 120 units; a positive vertical delta turns the wheel away from the user.
export function wheelDelta(dx: number, dy: number): { delta: number; horizontal: boolean } | null {
  if (Math.abs(dy) >= Math.abs(dx) && dy !== 0) return { delta: dy > 0 ? -120 : 120, horizontal: false };
  if (dx !== 0) return { delta: dx > 0 ? -120 : 120, horizontal: true };
  return null;
}

// A touch pan (in pixels, as a trackpad's pan) to wheel units: 12 per pixel, at most two notches.
export function panToWheel(d: number): number {
  if (d === 0) return 0;
  const magnitude = Math.min(240, Math.max(1, Math.round(Math.abs(d) * 12)));
  return d > 0 ? -magnitude : magnitude;
}
