// The pet's sprite actions and the pure rules of their animation: which row a
// requested action is drawn from when the sheet lacks it, how long a frame
// lasts, how the animation clock advances, how the sprite is mirrored and
// how far it is shifted down to stand on its feet. The page's sprite module
// applies the results to the element; nothing here touches the DOM.

import type { SpriteFrameData } from '../../shared/spritesheet';

// 'base': the row faces the configured base facing; +1/-1: the row is drawn
// facing right or left whatever the base facing.
export type DrawnFacing = 'base' | 1 | -1;

export interface SpriteAction {
  row: number;
  fps: number;
  facing: DrawnFacing;
  rotation: number;
  mirrorLocked: boolean;
}

function action(row: number, fps: number, facing: DrawnFacing, rotation = 0, mirrorLocked = false): SpriteAction {
  return Object.freeze({ row, fps, facing, rotation, mirrorLocked });
}

// Rows follow the spritesheet layout. The four climbing actions reuse the
// running rows turned by a quarter turn (positive angles turn clockwise) and
// never mirrored, so the feet point at the wall.
export const ACTIONS = Object.freeze({
  idle: action(0, 6, 'base'),
  run_right: action(1, 12, 1),
  run_left: action(2, 12, -1),
  wave: action(3, 8, 'base'),
  jump: action(4, 10, 'base'),
  fail: action(5, 7, 'base'),
  waiting: action(6, 5, 'base'),
  run: action(7, 12, 'base'),
  reviewed: action(8, 6, 'base'),
  move_up_left: action(2, 12, -1, 90, true),
  move_down_right: action(2, 12, -1, -90, true),
  move_up_right: action(1, 12, 1, -90, true),
  move_down_left: action(1, 12, 1, 90, true),
});

export type SpriteActionName = keyof typeof ACTIONS;

export function isSpriteActionName(name: unknown): name is SpriteActionName {
  return typeof name === 'string' && Object.hasOwn(ACTIONS, name);
}

function actionOf(name: string): SpriteAction | undefined {
  return isSpriteActionName(name) ? ACTIONS[name] : undefined;
}

// Rotation of the sprite for an action, in degrees; 0 for an unknown name.
export function spriteActionRotation(name: string): number {
  return actionOf(name)?.rotation ?? 0;
}

// The actions tried, in order, for a requested action: a missing left-run
// row borrows the right-run row (mirrored) and the other way round, a
// missing jump row shows a running row in the air, anything else falls back
// to idle.
export function spriteFallbackActionNames(name: string): string[] {
  switch (name) {
    case 'run_right':
      return ['run_right', 'run_left', 'run', 'idle'];
    case 'run_left':
      return ['run_left', 'run_right', 'run', 'idle'];
    case 'jump':
      return ['jump', 'run_left', 'run_right', 'idle'];
    default:
      return name === 'idle' ? ['idle'] : [name, 'idle'];
  }
}

export interface SpriteSequence {
  row: number;
  // Column indexes to play, in order; never empty.
  frames: number[];
  // The action whose facing rule the drawing follows.
  drawnAction: SpriteActionName;
  // True when the drawing must never be mirrored (a climbing action keeps
  // its lock even when it borrows another row).
  mirrorLocked: boolean;
}

function rowFrames(framesByRow: readonly (readonly number[])[] | undefined, row: number): readonly number[] {
  const frames = framesByRow?.[row];
  return Array.isArray(frames) ? frames : [];
}

// The row and frames that play a requested action on a sheet. A missing row
// never stops the animation: with no candidate row present the first row
// with frames is drawn by idle's rules, and with no frames at all row 0,
// frame 0.
export function spriteFrameSequenceForAction(
  name: string,
  framesByRow: SpriteFrameData['framesByRow'] | undefined,
): SpriteSequence {
  const lockRequested = actionOf(name)?.mirrorLocked ?? false;
  for (const candidate of spriteFallbackActionNames(name)) {
    const candidateAction = actionOf(candidate);
    if (!candidateAction || !isSpriteActionName(candidate)) continue;
    const frames = rowFrames(framesByRow, candidateAction.row);
    if (frames.length > 0) {
      return {
        row: candidateAction.row,
        frames: [...frames],
        drawnAction: candidate,
        mirrorLocked: lockRequested || candidateAction.mirrorLocked,
      };
    }
  }
  const rows = framesByRow ?? [];
  for (let row = 0; row < rows.length; row += 1) {
    const frames = rowFrames(rows, row);
    if (frames.length > 0) return { row, frames: [...frames], drawnAction: 'idle', mirrorLocked: lockRequested };
  }
  return { row: 0, frames: [0], drawnAction: 'idle', mirrorLocked: lockRequested };
}

// Horizontal scale of the sprite: 1 when the drawn row already faces the
// pet's way (or mirroring is locked), -1 otherwise. `baseFacing` is the
// configured direction the base-facing rows face (+1 right, -1 left).
export function spriteMirrorFactor(sequence: SpriteSequence, facing: number, baseFacing: number): 1 | -1 {
  if (sequence.mirrorLocked) return 1;
  const drawn = ACTIONS[sequence.drawnAction].facing;
  const natural = drawn === 'base' ? baseFacing : drawn;
  return facing === natural ? 1 : -1;
}

// Seconds per frame. One pass through the detected frames always lasts
// columns / (fps x speed) seconds, however many frames were detected.
export function spriteActionFrameDuration(name: string, frameCount: number, columns: number, speed: number): number {
  const fps = actionOf(name)?.fps ?? ACTIONS.idle.fps;
  const reference = Math.max(1, Math.floor(Number.isFinite(columns) ? columns : 1));
  const rate = Math.max(0.0001, Number.isFinite(speed) ? speed : 1);
  const count = Math.max(1, Number.isFinite(frameCount) ? Math.floor(frameCount) : 1);
  return reference / (fps * rate * count);
}

export interface SpriteClock {
  frameIndex: number;
  frameClock: number;
}

// Advances the animation clock by a time step (seconds). Whole frame
// durations move the frame index on, wrapping at the sequence length; the
// remainder stays on the clock. A step that is not a positive number is
// ignored, and a long step costs no more than a short one.
export function advanceSpriteClock(clock: SpriteClock, step: number, duration: number, length: number): SpriteClock {
  const count = Math.max(1, Math.floor(length) || 1);
  let frameClock = clock.frameClock + (Number.isFinite(step) && step > 0 ? step : 0);
  let frameIndex = clock.frameIndex;
  if (frameClock >= duration && duration > 0) {
    const frames = Math.floor(frameClock / duration);
    frameClock -= frames * duration;
    if (frameClock < 0) frameClock = 0;
    frameIndex = (((frameIndex + frames) % count) + count) % count;
  }
  return { frameIndex, frameClock };
}

// A row the shell plays, in whole milliseconds: each of `count` columns in
// turn for `interval` ms, starting at column `index`, `elapsed` ms into its
// turn. The page and the shell both work out where it stands from these
// numbers (`spritePlayPosition`, desktop::sprite_play_position), so that
// they turn at the same instant.
export interface SpritePlay {
  index: number;
  elapsed: number;
  interval: number;
  count: number;
}

export const SPRITE_PLAY_INTERVAL_MIN_MS = 10;
export const SPRITE_PLAY_INTERVAL_MAX_MS = 60000;
// Past a year the time since a play began stops counting.
const SPRITE_PLAY_LONGEST_MS = 365 * 24 * 3600 * 1000;

function wholeMs(value: number): number {
  return Math.floor(value + 0.5);
}

// The play that continues a sprite clock (seconds) from its frame.
export function spritePlayFromClock(clock: SpriteClock, duration: number, count: number): SpritePlay {
  const interval = spritePlayInterval(duration * 1000);
  const length = Math.max(1, Math.floor(count) || 1);
  return {
    index: ((Math.floor(clock.frameIndex) % length) + length) % length,
    elapsed: Math.min(interval, Math.max(0, wholeMs(clock.frameClock * 1000) || 0)),
    interval,
    count: length,
  };
}

function spritePlayInterval(ms: number): number {
  const interval = wholeMs(Math.min(Number.isFinite(ms) ? ms : SPRITE_PLAY_INTERVAL_MIN_MS, SPRITE_PLAY_INTERVAL_MAX_MS));
  return Math.max(SPRITE_PLAY_INTERVAL_MIN_MS, interval);
}

// Where a play stands `sinceMs` after it began: the index into its columns
// and the ms until the next turn. Times are counted in whole milliseconds
// (the time since cut down to them); a time that is not a positive number
// counts as none.
export function spritePlayPosition(play: SpritePlay, sinceMs: number): { index: number; msToNext: number } {
  const count = Math.max(1, Math.floor(play.count) || 1);
  const interval = spritePlayInterval(play.interval);
  const elapsed = Math.min(interval, Math.max(0, wholeMs(play.elapsed) || 0));
  const since = Number.isFinite(sinceMs) && sinceMs > 0 ? Math.floor(Math.min(sinceMs, SPRITE_PLAY_LONGEST_MS)) : 0;
  const clock = elapsed + since;
  const turns = Math.floor(clock / interval);
  const start = Math.max(0, Math.floor(play.index) || 0) % count;
  return { index: (start + (turns % count)) % count, msToNext: interval - (clock - turns * interval) };
}

// The sprite clock (seconds) of a play `sinceMs` after it began.
export function spritePlayClock(play: SpritePlay, sinceMs: number): SpriteClock {
  const position = spritePlayPosition(play, sinceMs);
  return { frameIndex: position.index, frameClock: (spritePlayInterval(play.interval) - position.msToNext) / 1000 };
}

// The column drawn for a frame index (taken modulo the sequence length).
export function spriteColumnAt(frames: readonly number[], frameIndex: number): number {
  if (frames.length === 0) return 0;
  const index = ((Math.floor(frameIndex) % frames.length) + frames.length) % frames.length;
  return frames[index] ?? 0;
}

// The downward shift that puts a row's lowest visible pixels on the bottom
// of the sprite box: the row's detected gap (else the sheet-wide gap), within
// 0..cell height - 1, times the rendered scale.
export function spriteFootOffsetY(
  sheet: Pick<SpriteFrameData, 'footOffsetY' | 'footOffsetsByRow'>,
  row: number,
  cellHeight: number,
  scale: number,
): number {
  const byRow = sheet.footOffsetsByRow?.[row];
  const gap = typeof byRow === 'number' && Number.isFinite(byRow) ? byRow : sheet.footOffsetY;
  const limit = Math.max(0, cellHeight - 1);
  const bounded = Math.min(Math.max(Number.isFinite(gap) ? gap : 0, 0), limit);
  return bounded * scale;
}

// The facing a direction of travel gives: its sign when it is finite and at
// least 0.1 in size, else the current facing.
export function facingFromDirection(direction: number, current: number): number {
  if (!Number.isFinite(direction) || Math.abs(direction) < 0.1) return current;
  return direction >= 0 ? 1 : -1;
}

// A copy of detected frame data for the page's sprite sheet state. Missing
// per-row offsets take the sheet-wide offset for every configured row.
export function spriteSheetFromFrameData(data: SpriteFrameData, configuredRows: number): SpriteFrameData {
  const footOffsetY = Math.max(0, Number.isFinite(data.footOffsetY) ? data.footOffsetY : 0);
  const rows = Math.max(1, Math.floor(configuredRows) || 1);
  return {
    columns: data.columns,
    rows: data.rows,
    footOffsetY,
    footOffsetsByRow: Array.isArray(data.footOffsetsByRow)
      ? [...data.footOffsetsByRow]
      : new Array<number>(rows).fill(footOffsetY),
    framesByRow: Array.isArray(data.framesByRow) ? data.framesByRow.map((frames) => [...frames]) : [],
  };
}

// Style values for one drawn frame.
export function spriteTransform(mirror: number, rotation: number): string {
  return `translateY(var(--sprite-foot-offset-y)) scaleX(${mirror}) rotate(${rotation}deg)`;
}
