import assert from 'node:assert/strict';
import { test } from 'node:test';
import { displayCode, formatCode } from '../../src/code_format';

test('the device code groups in threes as it is typed, the caret keeps its place', () => {
  // [typed text, caret] → [shown text, caret]
  const rows: [string, number, string, number][] = [
    ['1', 1, '1', 1],
    ['123', 3, '123', 3],
    ['1234', 4, '123 4', 5],
    ['123456789', 9, '123 456 789', 11],
    ['123 456 7890', 12, '123 456 789 0', 13],
    ['12a3-4', 6, '123 4', 5], // letters and dashes are dropped
    ['123 56', 3, '123 56', 3], // the caret before the separating space stays there
    ['12356', 2, '123 56', 2], // an edit in the middle
    ['123 456 789', 0, '123 456 789', 0],
    ['  1 2 3 4 ', 10, '123 4', 5],
    ['192.168.1.20', 12, '192 .16 8.1 .20', 15], // an address is grouped like digits
    ['', 0, '', 0],
  ];
  for (const [text, cursor, shown, at] of rows) assert.deepEqual(formatCode(text, cursor), { text: shown, cursor: at }, `${text}@${cursor}`);
});

test('a nine-character code is shown in three groups, any other as it is', () => {
  assert.equal(displayCode('123456789'), '123 456 789');
  assert.equal(displayCode('123 456 789'), '123 456 789');
  assert.equal(displayCode('12345678'), '12345678');
  assert.equal(displayCode('192.168.1.2'), '192.168.1.2');
});
