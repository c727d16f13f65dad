import { describe, expect, it } from 'vitest';
import { cleanOsdPoints, markerKeys, markerShapeRects, osdDurationMs, osdOrigin, readOsdPayload } from './osdPayload';

describe('cleanOsdPoints', () => {
  it.each([
    ['numeric text counts as a number', [{ x: '12', y: '30' }], [{ n: 1, x: 12, y: 30, label: 'Here' }]],
    ['n 2.4 becomes 2', [{ n: 2.4, x: 0, y: 0, label: 'a' }], [{ n: 2, x: 0, y: 0, label: 'a' }]],
    ['n 2.5 becomes 3', [{ n: 2.5, x: 0, y: 0, label: 'a' }], [{ n: 3, x: 0, y: 0, label: 'a' }]],
    ['n as text "4" stays 4', [{ n: '4', x: 0, y: 0 }], [{ n: 4, x: 0, y: 0, label: 'Here' }]],
    ['n 0, 6 and null become the position', [{ n: 0, x: 0, y: 0 }, { n: 6, x: 1, y: 1 }, { n: null, x: 2, y: 2 }],
      [{ n: 1, x: 0, y: 0, label: 'Here' }, { n: 2, x: 1, y: 1, label: 'Here' }, { n: 3, x: 2, y: 2, label: 'Here' }]],
    ['a dropped entry does not use up a number', [{ x: 'left', y: 0 }, { x: 5, y: 5 }], [{ n: 1, x: 5, y: 5, label: 'Here' }]],
    ['entries that are not records are dropped', [null, 7, 'x', [1, 2, 3], { x: 1, y: 2 }], [{ n: 1, x: 1, y: 2, label: 'Here' }]],
    ['a missing or infinite coordinate drops the entry', [{ x: 1 }, { x: Infinity, y: 1 }, { x: '1e400', y: 1 }], []],
    ['labels are trimmed, blanks give Here', [{ x: 0, y: 0, label: '  Save\n' }, { x: 0, y: 0, label: ' \t ' }],
      [{ n: 1, x: 0, y: 0, label: 'Save' }, { n: 2, x: 0, y: 0, label: 'Here' }]],
    ['a label that is not text is written as text', [{ x: 0, y: 0, label: 42 }], [{ n: 1, x: 0, y: 0, label: '42' }]],
    ['points that are not a list give nothing', { 0: { x: 1, y: 1 } }, []],
  ])('%s', (_case, points, expected) => {
    expect(cleanOsdPoints(points)).toEqual(expected);
  });

  it('keeps the first five usable points', () => {
    const points = Array.from({ length: 7 }, (_, index) => ({ x: index, y: index }));
    expect(cleanOsdPoints(points).map((point) => [point.n, point.x])).toEqual([[1, 0], [2, 1], [3, 2], [4, 3], [5, 4]]);
  });

  it('survives values that refuse to be converted', () => {
    const hostile = { valueOf: () => { throw new Error('no'); }, toString: () => { throw new Error('no'); } };
    expect(cleanOsdPoints([{ x: hostile, y: 1 }, { x: 1, y: 1, label: hostile, n: Symbol('n') }])).toEqual([
      { n: 1, x: 1, y: 1, label: 'Here' },
    ]);
  });
});

describe('display time and origin', () => {
  it.each([
    [undefined, 2800],
    ['soon', 2800],
    [null, 800],
    [0, 800],
    [5000, 5000],
    ['5000', 5000],
    [100000, 8000],
    [Infinity, 2800],
  ])('durationMs %j gives %d ms', (value, expected) => {
    expect(osdDurationMs(value)).toBe(expected);
  });

  it.each([
    [1440, 1440],
    [-1920, -1920],
    ['12', 12],
    [undefined, 0],
    ['left', 0],
    [Infinity, 0],
  ])('origin %j gives %d', (value, expected) => {
    expect(osdOrigin(value)).toBe(expected);
  });

  it('reads a whole payload, and anything that is not a record as empty', () => {
    expect(readOsdPayload({ points: [{ x: 1500, y: 20 }], originX: 1440, originY: 0, durationMs: 3000 })).toEqual({
      points: [{ n: 1, x: 1500, y: 20, label: 'Here' }],
      originX: 1440,
      originY: 0,
      durationMs: 3000,
    });
    expect(readOsdPayload(null)).toEqual({ points: [], originX: 0, originY: 0, durationMs: 2800 });
  });
});

describe('marker identity and shape', () => {
  it('identifies markers by number and whole-pixel position, keeping keys unique', () => {
    const point = (n: number, x: number, y: number) => ({ n, x, y, label: 'a' });
    expect(markerKeys([point(1, 10.4, 20.6), point(1, 10.2, 21), point(2, 10, 21)])).toEqual(['1:10:21', '1:10:21#1', '2:10:21']);
  });

  it('covers the ring, the badge and the label of every marker, relative to the origin', () => {
    // Anchor at (1500 - 1440, 300 - 100) = (60, 200): ring 59 px around it,
    // badge 24 px right and 48 px up, label 34 px below, centred.
    expect(markerShapeRects([{ n: 1, x: 1500, y: 300, label: 'a' }], 1440, 100, [{ width: 80, height: 24 }])).toEqual([
      { x: 1, y: 141, width: 118, height: 118 },
      { x: 84, y: 152, width: 24, height: 24 },
      { x: 20, y: 234, width: 80, height: 24 },
    ]);
    expect(markerShapeRects([{ n: 1, x: 0, y: 0, label: 'a' }], 0, 0, [])).toHaveLength(2);
  });
});
