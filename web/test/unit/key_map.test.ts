import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dispatchKey, type KeyLike } from '../../src/key_map';

const down = (code: string, key: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  type: 'keydown', code, key, ctrlKey: false, altKey: false, metaKey: false, ...mods,
});

test('browser keys become the wire key codes', () => {
  // [code, key, modifiers] → keyCode
  const rows: [string, string, Partial<KeyLike>, number][] = [
    ['KeyA', 'a', {}, 65],
    ['KeyA', 'A', {}, 65], // shifted
    ['KeyQ', 'a', {}, 65], // a layout that puts A elsewhere: the letter wins
    ['Digit1', '1', {}, 49],
    ['Digit1', '!', {}, 49], // a shifted symbol travels as its key; the host holds Shift
    ['Digit2', '@', {}, 50],
    ['Semicolon', ';', {}, 186],
    ['Semicolon', ':', {}, 186],
    ['Equal', '+', {}, 187],
    ['Comma', '<', {}, 188],
    ['Minus', '_', {}, 189],
    ['Period', '.', {}, 190],
    ['Slash', '?', {}, 191],
    ['Backquote', '~', {}, 192],
    ['BracketLeft', '{', {}, 219],
    ['Backslash', '|', {}, 220],
    ['BracketRight', ']', {}, 221],
    ['Quote', '"', {}, 222],
    ['Enter', 'Enter', {}, 13],
    ['NumpadEnter', 'Enter', {}, 13],
    ['Backspace', 'Backspace', {}, 8],
    ['Tab', 'Tab', {}, 9],
    ['Escape', 'Escape', {}, 27],
    ['Space', ' ', {}, 32],
    ['Delete', 'Delete', {}, 46],
    ['Insert', 'Insert', {}, 45],
    ['ArrowLeft', 'ArrowLeft', {}, 37],
    ['ArrowUp', 'ArrowUp', {}, 38],
    ['ArrowRight', 'ArrowRight', {}, 39],
    ['ArrowDown', 'ArrowDown', {}, 40],
    ['Home', 'Home', {}, 36],
    ['End', 'End', {}, 35],
    ['PageUp', 'PageUp', {}, 33],
    ['PageDown', 'PageDown', {}, 34],
    ['CapsLock', 'CapsLock', {}, 20],
    ['ShiftLeft', 'Shift', {}, 160],
    ['ShiftRight', 'Shift', {}, 161],
    ['ControlLeft', 'Control', {}, 162],
    ['ControlRight', 'Control', {}, 163],
    ['AltLeft', 'Alt', {}, 164],
    ['AltRight', 'AltGraph', {}, 165],
    ['MetaLeft', 'Meta', {}, 91],
    ['MetaRight', 'Meta', {}, 92],
    ['F1', 'F1', {}, 112],
    ['F12', 'F12', {}, 123],
    ['Numpad0', '0', {}, 96],
    ['Numpad9', '9', {}, 105],
    ['NumpadMultiply', '*', {}, 106],
    ['NumpadAdd', '+', {}, 107],
    ['NumpadSubtract', '-', {}, 109],
    ['NumpadDecimal', '.', {}, 110],
    ['NumpadDivide', '/', {}, 111],
    ['KeyC', 'c', { ctrlKey: true }, 67], // Control+C: the key path
    ['KeyA', 'å', { altKey: true }, 65], // a modifier forces the key path whatever the character
    ['', 'Enter', {}, 13], // a virtual keyboard without a physical code
  ];
  for (const [code, key, mods, vk] of rows) {
    assert.deepEqual(dispatchKey(down(code, key, mods)), { kind: 'key', keyCode: vk, down: true }, `${code} ${key}`);
  }
  // Releases are key codes too, with down false.
  assert.deepEqual(dispatchKey({ ...down('KeyA', 'a'), type: 'keyup' }), { kind: 'key', keyCode: 65, down: false });
});

test('characters beyond ASCII travel as text; F11 stays local; unknown keys send nothing', () => {
  assert.deepEqual(dispatchKey(down('KeyE', 'é')), { kind: 'text', text: 'é' });
  assert.deepEqual(dispatchKey(down('Digit2', 'é')), { kind: 'text', text: 'é' });
  assert.deepEqual(dispatchKey(down('', '你')), { kind: 'text', text: '你' });
  assert.deepEqual(dispatchKey(down('IntlBackslash', '<')), { kind: 'text', text: '<' });
  assert.deepEqual(dispatchKey(down('F11', 'F11')), { kind: 'fullscreen' });
  assert.deepEqual(dispatchKey(down('AudioVolumeUp', 'AudioVolumeUp')), { kind: 'none' });
  assert.deepEqual(dispatchKey(down('KeyE', 'Dead')), { kind: 'none' });
  assert.deepEqual(dispatchKey(down('IntlRo', 'ろ', { ctrlKey: true })), { kind: 'none' });
});
