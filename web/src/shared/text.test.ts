import { describe, expect, it } from 'vitest';
import { collapseWhitespace, collapseWhitespaceHead, isRegExpSpace } from './text';

describe('white space', () => {
  it('isRegExpSpace agrees with \\s on every UTF-16 code unit', () => {
    const differing: number[] = [];
    for (let code = 0; code <= 0xffff; code += 1) {
      if (isRegExpSpace(code) !== /\s/.test(String.fromCharCode(code))) differing.push(code);
    }
    expect(differing).toEqual([]);
  });

  it.each([
    ['  a \n\n b\t c  ', 100],
    ['\u3000lead\u00a0and\u2028trail\ufeff', 100],
    ['a  b  c  d  e  f', 3],
    ['word '.repeat(50), 20],
    ['   ', 5],
    ['', 5],
  ])('the head of %j is the start of the collapsed text', (text, minUnits) => {
    const whole = collapseWhitespace(text);
    const head = collapseWhitespaceHead(text, minUnits);
    expect(whole.startsWith(head)).toBe(true);
    expect(head.length).toBeGreaterThanOrEqual(Math.min(minUnits, whole.length));
  });
});
