import { describe, expect, it } from 'vitest';
import { createPetState, type PetState } from '../state';
import { worldFromRect } from '../world';
import { beginDrag, finishDrag, isPointInsidePal, readDrag, resizeAroundPointer, updateDrag, wheelResizeTarget } from './drag';

const WORLD = worldFromRect(0, 0, 1280, 800);
const SIZE = { world: worldFromRect(0, 0, 1280, 800), width: 100, height: 120 };

function petAt(x: number, y: number): PetState {
  const state = createPetState(0);
  state.x = x;
  state.y = y;
  return state;
}

describe('the drag model', () => {
  it('starts one drag for a press reported twice, and ends it once', () => {
    const state = petAt(300, 400);
    expect(beginDrag(state, { x: 330, y: 450 }, { source: 'local', pointerId: 7 }, 1000)).toBe(true);
    // The global report of the same press, a moment later and a little off.
    expect(beginDrag(state, { x: 332, y: 451 }, { source: 'global' }, 1010)).toBe(false);
    expect(readDrag(state)).toMatchObject({ source: 'local', pointerId: 7, grabX: 30, grabY: 50 });
    expect(state.action).toBe('waiting');

    expect(finishDrag(state, { x: 331, y: 450 }, 1100, SIZE)).toMatchObject({ click: true, pointerId: 7 });
    expect(finishDrag(state, { x: 331, y: 450 }, 1110, SIZE)).toBeNull();
    expect(state.dragging).toBeNull();
  });

  it('refuses a drag without a point or during a teleport', () => {
    const state = petAt(0, 0);
    expect(beginDrag(state, null, { source: 'global' }, 0)).toBe(false);
    expect(beginDrag(state, { x: Number.NaN, y: 1 }, { source: 'global' }, 0)).toBe(false);
    state.teleport = { from: { x: 0, y: 0 }, to: { x: 1, y: 1 } };
    expect(beginDrag(state, { x: 5, y: 5 }, { source: 'global' }, 0)).toBe(false);
  });

  it('keeps the grabbed point under the pointer, the sprite inside the work area, and notes velocity', () => {
    const state = petAt(300, 400);
    beginDrag(state, { x: 350, y: 460 }, { source: 'global' }, 1000);
    updateDrag(state, { x: 450, y: 360 }, 1100, SIZE);
    expect([state.x, state.y]).toEqual([400, 300]);
    // 100 points right and up in 0.1 s.
    expect(readDrag(state)).toMatchObject({ velocityX: 1000, velocityY: -1000, moved: true });
    // Far past the bottom-right corner: the box stops at the edges.
    updateDrag(state, { x: 5000, y: 5000 }, 1200, SIZE);
    expect([state.x, state.y]).toEqual([1280 - 100, 800 - 120]);
    updateDrag(state, { x: -50, y: -50 }, 1300, SIZE);
    expect([state.x, state.y]).toEqual([0, 0]);
    expect(state.lastPointer).toEqual({ screenX: -50, screenY: -50, x: -50, y: -50 });
  });

  it.each([
    // the farthest the pointer went from the start, and whether the release is a click
    [[{ x: 3, y: 4 }], true], // 5 points exactly: still a click
    [[{ x: 4, y: 4 }], false],
    [[{ x: 20, y: 0 }, { x: 0, y: 0 }], false], // went away and came back
  ])('a drag straying %j is a click: %s', (path, click) => {
    const state = petAt(100, 100);
    beginDrag(state, { x: 150, y: 150 }, { source: 'local', pointerId: 1 }, 0);
    path.forEach((offset, index) => updateDrag(state, { x: 150 + offset.x, y: 150 + offset.y }, 10 * (index + 1), SIZE));
    expect(finishDrag(state, null, 100, SIZE)?.click).toBe(click);
  });

  it('takes a release with no time between samples as 1 ms and never reports a non-number velocity', () => {
    const state = petAt(100, 100);
    beginDrag(state, { x: 150, y: 150 }, { source: 'local' }, 500);
    const end = finishDrag(state, { x: 152, y: 150 }, 500, SIZE);
    expect(end).toMatchObject({ velocityX: 2000, velocityY: 0, click: true, pointerId: null });
  });

  it('counts the slop around the sprite box as the pet', () => {
    const pal = { x: 100, y: 100, ...SIZE };
    expect(isPointInsidePal({ x: 96, y: 224 }, pal)).toBe(true);
    expect(isPointInsidePal({ x: 95.9, y: 150 }, pal)).toBe(false);
    expect(isPointInsidePal({ x: 150, y: 224.1 }, pal)).toBe(false);
    expect(isPointInsidePal(null, pal)).toBe(false);
  });
});

describe('the wheel resize', () => {
  const limits = { step: 0.05, min: 0.3, max: 1.6 };

  // Negative deltas are a wheel turned up (away from the user): larger.
  it.each([
    [0.8, -1, 0.85],
    [0.8, -120, 0.85], // one step whatever the delta
    [0.8, 3, 0.75],
    [0.8, 0, null], // sideways only
    [0.8, Number.NaN, null],
    [1.6, -1, null], // at the largest size
    [0.32, 1, 0.3],
    [0.3, 1, null],
  ])('size %s with delta %s becomes %s', (size, delta, expected) => {
    const next = wheelResizeTarget(size, delta, limits);
    if (expected === null) expect(next).toBeNull();
    else expect(next).toBeCloseTo(expected, 10);
  });

  it('adds no rounding noise over several steps', () => {
    expect(wheelResizeTarget(0.9, -1, limits)).toBe(0.95);
  });

  it('never steps by less than 0.01', () => {
    expect(wheelResizeTarget(0.8, -1, { ...limits, step: 0.001 })).toBeCloseTo(0.81, 10);
  });

  it('keeps the grabbed point under the cursor and moves the grab with it', () => {
    // Default size 0.8 on a 192 x 208 cell: 153.6 x 166.4; growing to 0.85
    // gives 163.2 x 176.8.
    const state = petAt(200, 300);
    const pointer = { x: 240, y: 350 };
    beginDrag(state, pointer, { source: 'global' }, 0);
    resizeAroundPointer(state, { width: 153.6, height: 166.4 }, { width: 163.2, height: 176.8 }, pointer);
    // The pointer sat at 40/153.6 and 50/166.4 of the box; it still does.
    expect((pointer.x - state.x) / 163.2).toBeCloseTo(40 / 153.6, 10);
    expect((pointer.y - state.y) / 176.8).toBeCloseTo(50 / 166.4, 10);
    const drag = readDrag(state)!;
    expect(drag.grabX).toBeCloseTo(pointer.x - state.x, 10);
    // The next sample at the same pointer leaves the pet where it is.
    const placed = { x: state.x, y: state.y };
    updateDrag(state, pointer, 16, { world: WORLD, width: 163.2, height: 176.8 });
    expect(state.x).toBeCloseTo(placed.x, 10);
    expect(state.y).toBeCloseTo(placed.y, 10);
  });

  it('keeps the bottom centre without a known pointer', () => {
    const state = petAt(200, 300);
    resizeAroundPointer(state, { width: 100, height: 120 }, { width: 110, height: 132 }, null);
    expect([state.x, state.y]).toEqual([195, 288]);
  });
});
