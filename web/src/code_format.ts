// The device-code field: only digits, white space and "." are kept, then the rest is written in
// groups of three separated by single spaces (the dots of an address are grouped like digits).
// The caret keeps its place among the kept characters and stays before a separating space
// after completing a group, so deleting that space only moves the caret.

export interface Formatted {
  text: string;
  cursor: number;
}

const isSpace = (c: string) => /\s/.test(c);
const isAllowed = (c: string) => (c >= '0' && c <= '9') || c === '.' || isSpace(c);

export function groupCode(text: string, cursor: number): Formatted {
  let bare = '';
  let before = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (isSpace(c)) continue;
    if (i < cursor) before++;
    bare += c;
  }
  let grouped = '';
  for (let i = 0; i < bare.length; i++) {
    if (i > 0 && i % 3 === 0) grouped += ' ';
    grouped += bare[i];
  }
  if (cursor <= 0) return { text: grouped, cursor };
  const offset = before + (before > 0 ? Math.floor((before - 1) / 3) : 0);
  return { text: grouped, cursor: Math.min(offset, grouped.length) };
}

export function formatCode(text: string, cursor: number): Formatted {
  let kept = '';
  let keptCursor = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (!isAllowed(c)) continue;
    if (i < cursor) keptCursor++;
    kept += c;
  }
  return groupCode(kept, cursor <= 0 ? cursor : keptCursor);
}

// The code without white space: what goes to the cloud.
export function bareCode(text: string): string {
  return text.replace(/\s+/g, '');
}

// Nine characters are shown as three groups of three; any other code as it is.
export function displayCode(code: string): string {
  const bare = bareCode(code);
  if (bare.length !== 9) return bare;
  return `${bare.slice(0, 3)} ${bare.slice(3, 6)} ${bare.slice(6)}`;
}
