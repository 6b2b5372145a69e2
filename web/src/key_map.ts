// Browser key events to the wire's Windows virtual-key codes. The physical key
// (KeyboardEvent.code) names the key; for letters and digits the layout's own character wins, so
// a key labelled "A" on any layout sends A.

export const Vk = {
  back: 8, tab: 9, enter: 13, capital: 20, escape: 27, space: 32, prior: 33, next: 34, end: 35, home: 36,
  left: 37, up: 38, right: 39, down: 40, insert: 45, delete: 46, digit0: 48, keyA: 65, lwin: 91, rwin: 92,
  numpad0: 96, multiply: 106, add: 107, subtract: 109, decimal: 110, divide: 111, f1: 112,
  lshift: 160, rshift: 161, lcontrol: 162, rcontrol: 163, lmenu: 164, rmenu: 165,
  oem1: 186, oemPlus: 187, oemComma: 188, oemMinus: 189, oemPeriod: 190, oem2: 191, oem3: 192,
  oem4: 219, oem5: 220, oem6: 221, oem7: 222,
} as const;

const byCode: Record<string, number> = {
  Backspace: Vk.back, Tab: Vk.tab, Enter: Vk.enter, NumpadEnter: Vk.enter, CapsLock: Vk.capital,
  Escape: Vk.escape, Space: Vk.space, PageUp: Vk.prior, PageDown: Vk.next, End: Vk.end, Home: Vk.home,
  ArrowLeft: Vk.left, ArrowUp: Vk.up, ArrowRight: Vk.right, ArrowDown: Vk.down, Insert: Vk.insert,
  Delete: Vk.delete, ShiftLeft: Vk.lshift, ShiftRight: Vk.rshift, ControlLeft: Vk.lcontrol,
  ControlRight: Vk.rcontrol, AltLeft: Vk.lmenu, AltRight: Vk.rmenu, MetaLeft: Vk.lwin, MetaRight: Vk.rwin,
  OSLeft: Vk.lwin, OSRight: Vk.rwin, Semicolon: Vk.oem1, Equal: Vk.oemPlus, Comma: Vk.oemComma,
  Minus: Vk.oemMinus, Period: Vk.oemPeriod, Slash: Vk.oem2, Backquote: Vk.oem3, BracketLeft: Vk.oem4,
  Backslash: Vk.oem5, BracketRight: Vk.oem6, Quote: Vk.oem7, NumpadMultiply: Vk.multiply,
  NumpadAdd: Vk.add, NumpadSubtract: Vk.subtract, NumpadDecimal: Vk.decimal, NumpadDivide: Vk.divide,
};
for (let i = 0; i < 10; i++) {
  byCode[`Digit${i}`] = Vk.digit0 + i;
  byCode[`Numpad${i}`] = Vk.numpad0 + i;
}
for (let i = 0; i < 26; i++) byCode[`Key${String.fromCharCode(65 + i)}`] = Vk.keyA + i;
for (let i = 0; i < 12; i++) byCode[`F${i + 1}`] = Vk.f1 + i;

// Keys that always travel as key codes, whatever character they produce.
const alwaysVk = new Set([
  'Backspace', 'Delete', 'Tab', 'Enter', 'NumpadEnter', 'Escape', 'Space', 'ArrowLeft', 'ArrowUp',
  'ArrowRight', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'CapsLock', 'ShiftLeft',
  'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'OSLeft',
  'OSRight', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
]);
const alwaysVkKeys = new Set([
  'Backspace', 'Delete', 'Tab', 'Enter', 'Escape', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown',
  'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'CapsLock', 'Shift', 'Control', 'Alt', 'Meta', 'AltGraph',
]);

export function vkFor(code: string, key: string): number | null {
  // The layout's letter or digit, when the key produces one.
  if (key.length === 1 && !code.startsWith('Numpad')) {
    const c = key.toUpperCase();
    if (c >= 'A' && c <= 'Z') return Vk.keyA + (c.charCodeAt(0) - 65);
    if (c >= '0' && c <= '9' && code.startsWith('Digit')) return Vk.digit0 + (c.charCodeAt(0) - 48);
  }
  const byPosition = byCode[code];
  if (byPosition !== undefined) return byPosition;
  // Events without a physical code (virtual keyboards) by their meaning.
  switch (key) {
    case 'Backspace': return Vk.back;
    case 'Enter': return Vk.enter;
    case 'Tab': return Vk.tab;
    case 'Escape': return Vk.escape;
    case ' ': return Vk.space;
    case 'Delete': return Vk.delete;
    case 'ArrowLeft': return Vk.left;
    case 'ArrowUp': return Vk.up;
    case 'ArrowRight': return Vk.right;
    case 'ArrowDown': return Vk.down;
    default: return null;
  }
}

export interface KeyLike {
  type: 'keydown' | 'keyup';
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type KeyAction =
  | { kind: 'key'; keyCode: number; down: boolean }
  | { kind: 'text'; text: string }
  | { kind: 'fullscreen' }
  | { kind: 'none' };

// What one key event becomes on the wire. Keys with a modifier held, named keys, releases and
// plain ASCII characters travel as key codes; characters beyond ASCII typed without a modifier
// travel as text, so the host types them whatever its own layout.
export function dispatchKey(e: KeyLike): KeyAction {
  const down = e.type === 'keydown';
  if (down && (e.code === 'F11' || (e.code === '' && e.key === 'F11'))) return { kind: 'fullscreen' };
  if (e.key === 'Dead' || e.key === 'Process' || e.key === 'Unidentified') {
    const vk = byCode[e.code];
    return vk !== undefined && (e.ctrlKey || e.altKey || e.metaKey) ? { kind: 'key', keyCode: vk, down } : { kind: 'none' };
  }
  const modifier = e.ctrlKey || e.altKey || e.metaKey;
  const character = [...e.key].length === 1 ? e.key : '';
  const keyPath =
    alwaysVk.has(e.code) || alwaysVkKeys.has(e.key) || modifier || character === '' || !down ||
    [...character].every((c) => c.codePointAt(0)! <= 127);
  if (keyPath) {
    const vk = vkFor(e.code, e.key);
    if (vk !== null) return { kind: 'key', keyCode: vk, down };
    if (modifier || character === '' || !down) return { kind: 'none' };
    const first = character.codePointAt(0)!;
    if (first < 32 || first > 126) return { kind: 'none' };
  }
  return { kind: 'text', text: character };
}
