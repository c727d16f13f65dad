import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  advanceSpriteClock,
  facingFromDirection,
  spriteActionFrameDuration,
  spriteActionRotation,
  spriteColumnAt,
  spriteFootOffsetY,
  spriteFrameSequenceForAction,
  spriteMirrorFactor,
  spritePlayClock,
  spritePlayFromClock,
  spritePlayPosition,
  spriteSheetFromFrameData,
  spriteTransform,
  type SpritePlay,
} from './sprite';

// framesByRow of a 9-row sheet where each listed row holds the given frames.
function rows(present: Record<number, number[]>, count = 9): number[][] {
  return Array.from({ length: count }, (_, row) => present[row] ?? []);
}

const FULL = rows({ 0: [0, 1, 2, 3], 1: [0, 1, 2], 2: [0, 1, 2], 3: [0], 4: [0, 1], 5: [0], 6: [0], 7: [0], 8: [0] });
const NO_ROW_2 = rows({ 0: [0, 1], 1: [0, 1, 2], 3: [0] });
const ONLY_ROW_0 = rows({ 0: [0, 1, 2] });
const NO_RUNNING = rows({ 0: [0], 7: [0, 1] });
const NO_IDLE = rows({ 5: [2, 3] });

// Each case: action, sheet, the pet's facing, base facing -> row drawn, mirror, rotation.
describe('row fallbacks', () => {
  it.each([
    ['run_left', FULL, -1, 1, 2, 1, 0],
    ['run_left', NO_ROW_2, -1, 1, 1, -1, 0], // borrows the right-run row, mirrored
    ['run_right', NO_ROW_2, 1, 1, 1, 1, 0],
    ['move_up_left', FULL, -1, 1, 2, 1, 90],
    ['move_up_left', NO_ROW_2, -1, 1, 0, 1, 90], // idle row, turned, never mirrored
    ['move_down_left', ONLY_ROW_0, 1, -1, 0, 1, 90],
    ['move_up_right', ONLY_ROW_0, -1, 1, 0, 1, -90],
    ['run_left', ONLY_ROW_0, -1, 1, 0, -1, 0], // idle's base-facing rule
    ['run_left', ONLY_ROW_0, -1, -1, 0, 1, 0],
    ['run_right', NO_RUNNING, 1, 1, 7, 1, 0], // the generic run row
    ['jump', NO_ROW_2, 1, 1, 1, 1, 0], // a running row in the air
    ['jump', FULL, -1, 1, 4, -1, 0],
    ['wave', ONLY_ROW_0, 1, 1, 0, 1, 0],
    ['wave', NO_IDLE, -1, 1, 5, -1, 0], // first row with frames, by idle's rules
    ['unknown', FULL, 1, 1, 0, 1, 0],
  ])('%s on its sheet (facing %s, base %s) draws row %s with mirror %s, rotation %s', (action, sheet, facing, base, row, mirror, rotation) => {
    const sequence = spriteFrameSequenceForAction(action, sheet);
    expect(sequence.row).toBe(row);
    expect(spriteMirrorFactor(sequence, facing, base)).toBe(mirror);
    expect(spriteActionRotation(action)).toBe(rotation);
  });

  it('plays row 0, frame 0 on a sheet without any frames', () => {
    for (const sheet of [rows({}), [], undefined]) {
      expect(spriteFrameSequenceForAction('run_left', sheet)).toMatchObject({ row: 0, frames: [0] });
    }
  });

  it('plays the detected frames of the chosen row', () => {
    expect(spriteFrameSequenceForAction('wave', NO_IDLE).frames).toEqual([2, 3]);
  });
});

describe('frame timing', () => {
  // One pass lasts columns / (fps x speed) seconds, shared among the frames.
  it.each([
    ['idle', 8, 8, 1, 8 / 6 / 8], // 0.167 s
    ['idle', 4, 8, 1, 8 / 6 / 4], // 0.333 s
    ['run_right', 6, 8, 1, 8 / 12 / 6],
    ['idle', 8, 8, 2, 8 / 12 / 8], // speed 2 halves the duration
    ['idle', 8, 8.9, 1, 8 / 6 / 8], // columns floored
    ['unknown', 1, 8, 1, 8 / 6], // idle's rate for an unknown action
    ['idle', 0, 0, 0, 1 / 6 / 0.0001], // degenerate inputs stay finite
  ])('%s with %s frames, %s columns at speed %s lasts %s s', (action, frames, columns, speed, expected) => {
    expect(spriteActionFrameDuration(action, frames, columns, speed)).toBeCloseTo(expected, 10);
  });

  it('advances whole frames, wraps, and keeps the remainder', () => {
    const duration = 0.25;
    let clock = { frameIndex: 0, frameClock: 0 };
    clock = advanceSpriteClock(clock, 0.2, duration, 3);
    expect(clock).toEqual({ frameIndex: 0, frameClock: 0.2 });
    clock = advanceSpriteClock(clock, 0.05, duration, 3);
    expect(clock.frameIndex).toBe(1);
    expect(clock.frameClock).toBeCloseTo(0, 10);
    clock = advanceSpriteClock(clock, 0.625, duration, 3); // 2.5 frames: 1 -> 3 wraps to 0
    expect(clock.frameIndex).toBe(0);
    expect(clock.frameClock).toBeCloseTo(0.125, 10);
  });

  it('reaches the same frame in one step as in many display frames', () => {
    // Four columns, 100 ms each, begun 30 ms into index 2.
    const start = { frameIndex: 2, frameClock: 0.03 };
    for (const [sinceMs, index] of [
      [0, 2],
      [69.5, 2],
      [170.5, 0],
      [471, 3],
    ]) {
      expect(advanceSpriteClock(start, sinceMs / 1000, 0.1, 4).frameIndex, `${sinceMs} ms`).toBe(index);
      let stepped = start;
      const steps = Math.round(sinceMs / 16.5);
      for (let i = 0; i < steps; i += 1) stepped = advanceSpriteClock(stepped, 0.0165, 0.1, 4);
      stepped = advanceSpriteClock(stepped, (sinceMs - steps * 16.5) / 1000, 0.1, 4);
      expect(stepped.frameIndex, `${sinceMs} ms in steps`).toBe(index);
    }
  });

  it('places a play the shell runs where the shell does, from the shared cases', () => {
    const file = fileURLToPath(new URL('../../../../tests/fixtures/desktop/sprite_play_cases.json', import.meta.url));
    const { plays } = JSON.parse(readFileSync(file, 'utf8')) as {
      plays: { what: string; play: SpritePlay; cases: [number, number, number][] }[];
    };
    expect(plays.length).toBeGreaterThan(0);
    for (const { what, play, cases } of plays) {
      for (const [sinceMs, index, msToNext] of cases) {
        expect(spritePlayPosition(play, sinceMs), `${what} at ${sinceMs} ms`).toEqual({ index, msToNext });
        expect(spritePlayClock(play, sinceMs).frameIndex).toBe(index);
      }
    }
    expect(spritePlayPosition({ index: 2, elapsed: 30, interval: 100, count: 4 }, Number.NaN)).toEqual({ index: 2, msToNext: 70 });
  });

  it('continues the page clock as a play in whole milliseconds', () => {
    expect(spritePlayFromClock({ frameIndex: 5, frameClock: 0.0304 }, 0.1, 4)).toEqual({ index: 1, elapsed: 30, interval: 100, count: 4 });
    expect(spritePlayFromClock({ frameIndex: 0, frameClock: 1 / 12 }, 1 / 12, 3)).toEqual({ index: 0, elapsed: 83, interval: 83, count: 3 });
  });

  it('ignores steps that are not positive numbers', () => {
    const clock = { frameIndex: 1, frameClock: 0.1 };
    for (const step of [0, -1, Number.NaN, Number.POSITIVE_INFINITY]) {
      expect(advanceSpriteClock(clock, step, 0.25, 3)).toEqual(clock);
    }
  });

  it('handles a very short frame without looping over every frame', () => {
    const clock = advanceSpriteClock({ frameIndex: 0, frameClock: 0 }, 1, 1e-9, 7);
    expect(clock.frameIndex).toBeGreaterThanOrEqual(0);
    expect(clock.frameIndex).toBeLessThan(7);
  });

  it('takes the column at the frame index modulo the sequence', () => {
    expect(spriteColumnAt([4, 5, 6], 4)).toBe(5);
    expect(spriteColumnAt([], 2)).toBe(0);
  });
});

describe('foot offset and facing', () => {
  const sheet = { footOffsetY: 6, footOffsetsByRow: [10, 0, 500, Number.NaN] };
  it.each([
    [0, 1, 10],
    [0, 0.5, 5],
    [1, 1, 0],
    [2, 1, 207], // at most the cell height - 1
    [3, 1, 6], // no number for the row: the sheet-wide offset
    [20, 2, 12],
  ])('row %s at scale %s shifts the sprite %s points down', (row, scale, expected) => {
    expect(spriteFootOffsetY(sheet, row, 208, scale)).toBe(expected);
  });

  it.each([
    [0.5, -1, 1],
    [-0.1, 1, -1],
    [0.09, -1, -1],
    [0, 1, 1],
    [Number.NaN, -1, -1],
  ])('direction %s turns a pet facing %s to %s', (direction, current, expected) => {
    expect(facingFromDirection(direction, current)).toBe(expected);
  });

  it('fills missing per-row offsets with the sheet-wide one', () => {
    const copy = spriteSheetFromFrameData(
      { columns: 8, rows: 2, footOffsetY: -3, footOffsetsByRow: undefined as unknown as number[], framesByRow: [[0]] },
      3,
    );
    expect(copy.footOffsetY).toBe(0);
    expect(copy.footOffsetsByRow).toEqual([0, 0, 0]);
  });

  it('writes the shift, the mirror and the turn in that order', () => {
    expect(spriteTransform(-1, 90)).toBe('translateY(var(--sprite-foot-offset-y)) scaleX(-1) rotate(90deg)');
  });
});
