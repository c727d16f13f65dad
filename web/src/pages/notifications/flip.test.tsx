// @vitest-environment happy-dom
import { act, useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountTestRoot, type TestRoot } from '../../shared/runtime/testRoot';
import { ITEM_MOVE, moveFrom, useListFlip } from './flip';

describe('moveFrom', () => {
  const box = { left: 0, top: 100, width: 300, height: 80 };
  it.each([
    ['the same box', box, null],
    ['less than half a pixel away', { ...box, top: 100.3, height: 80.2 }, null],
    ['moved down by an item above', { ...box, top: 40 }, 'translate(0px, -60px) scale(1, 1)'],
    ['grown once read', { ...box, height: 60 }, 'translate(0px, 0px) scale(1, 0.75)'],
  ])('%s', (_case, from, transform) => {
    expect(moveFrom(from, box)).toBe(transform);
  });
});

// A list laid out as the test says: each item's `data-h` is its height, the
// items stacked 8 px apart.
function List({ items }: { items: Array<[string, number]> }) {
  const list = useRef<HTMLUListElement>(null);
  useListFlip(list);
  return (
    <ul ref={list}>
      {items.map(([key, height]) => (
        <li key={key} data-item-key={key} data-h={height} />
      ))}
    </ul>
  );
}

function laidOutTop(item: HTMLElement): number {
  let top = 0;
  for (let before = item.previousElementSibling as HTMLElement | null; before; before = before.previousElementSibling as HTMLElement | null) {
    top += Number(before.dataset.h) + 8;
  }
  return top;
}

let mounted: TestRoot;
let root: TestRoot['root'];
let container: HTMLElement;
const moves: Array<{ key: string; transform: unknown; options: unknown }> = [];

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
    return laidOutTop(this);
  });
  vi.spyOn(HTMLElement.prototype, 'offsetLeft', 'get').mockReturnValue(0);
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(300);
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return Number(this.dataset.h);
  });
  HTMLElement.prototype.animate = function (this: HTMLElement, keyframes: Keyframe[], options: KeyframeAnimationOptions) {
    moves.push({ key: this.dataset.itemKey!, transform: keyframes[0].transform, options });
    return { playState: 'finished', cancel() {} } as unknown as Animation;
  } as typeof HTMLElement.prototype.animate;
  moves.length = 0;
  mounted = mountTestRoot();
  ({ root, container } = mounted);
});

afterEach(() => {
  mounted.unmount();
  vi.restoreAllMocks();
});

describe('useListFlip', () => {
  it('moves only the items a change moved or resized, from where they were', () => {
    act(() => root.render(<List items={[['a', 80], ['b', 60], ['c', 60]]} />));
    expect(moves).toEqual([]);

    // A new item above: the others move down from their old place; the new one only enters.
    act(() => root.render(<List items={[['n', 40], ['a', 80], ['b', 60], ['c', 60]]} />));
    expect(moves.map(({ key, transform }) => [key, transform])).toEqual([
      ['a', 'translate(0px, -48px) scale(1, 1)'],
      ['b', 'translate(0px, -48px) scale(1, 1)'],
      ['c', 'translate(0px, -48px) scale(1, 1)'],
    ]);
    expect(moves[0].options).toBe(ITEM_MOVE);

    // The first item read grows by its read row: it stretches from its old
    // height and those below it move from above; an unrendered change moves nothing.
    moves.length = 0;
    act(() => root.render(<List items={[['n', 64], ['a', 80], ['b', 60], ['c', 60]]} />));
    act(() => root.render(<List items={[['n', 64], ['a', 80], ['b', 60], ['c', 60]]} />));
    expect(moves.map(({ key, transform }) => [key, transform])).toEqual([
      ['n', 'translate(0px, 0px) scale(1, 0.625)'],
      ['a', 'translate(0px, -24px) scale(1, 1)'],
      ['b', 'translate(0px, -24px) scale(1, 1)'],
      ['c', 'translate(0px, -24px) scale(1, 1)'],
    ]);

    // The unread filter takes read items away: those after them move up.
    moves.length = 0;
    act(() => root.render(<List items={[['a', 80], ['c', 60]]} />));
    expect(moves.map(({ key, transform }) => [key, transform])).toEqual([
      ['a', 'translate(0px, 72px) scale(1, 1)'],
      ['c', 'translate(0px, 140px) scale(1, 1)'],
    ]);
  });
});
