// The sprite drawn by the shell. Inside the application the pet window draws
// the sprite natively under the page, so a new sprite frame costs no page
// frame: the page keeps its sprite element (its box takes the pointer and
// everything reads its geometry) but paints nothing there, and sends
// `draw_pet_sprite` only when the drawn frame or its place changes — with
// the window's new frame when the window moves in the same step. A page
// without the shell (page tests, a browser) keeps drawing with CSS; the
// choice is made once, at the first sprite frame. A teleport's scale, fade
// and glows are drawn by the shell too; while a dash blinks the sprite in
// CSS the page draws it again and the shell's copy is hidden.
//
// A row that only loops in place (a resting pet) is handed to the shell as
// one play: the frame, the row's columns and the time each shows. The shell
// then shows the next columns on its own timer, and the page's frame loop
// sleeps until its next real decision; the page works out the shown column
// from the time since the play began, as the shell does. Any other frame or
// a window move ends the play where it stands.

import type { WindowRect } from './core/layoutEngine';

export const NATIVE_SPRITE_CLASS = 'is-native-sprite';

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// A glow around the sprite's drawn pixels: colour (0-255, alpha 0-1) and
// blur radius in points.
export interface SpriteGlow {
  red: number;
  green: number;
  blue: number;
  alpha: number;
  blur: number;
}

// What the shell draws: a cell of the sheet at the pet's box in window
// points, shifted down by the foot offset (and cut off as much at its
// bottom), mirrored and turned about the box's centre; the keyboard-focus
// glow instead of the drop shadow; a teleport's scale (about the box's
// centre), opacity and glows.
export interface NativeSpriteFrame {
  sheet: string;
  columns: number;
  rows: number;
  row: number;
  column: number;
  mirror: number;
  rotation: number;
  footOffset: number;
  box: Box;
  glow: boolean;
  scale: number;
  opacity: number;
  effectGlows: SpriteGlow[];
  visible: boolean;
}

const DROP_SHADOW = /drop-shadow\(\s*(rgba?\([^)]*\))\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px\s*\)/g;

// The glows of a computed CSS filter ("drop-shadow(rgba(80, 226, 255, 0.95)
// 0px 0px 10px) ..."), at most four; shadows that are offset or fully
// transparent are left out.
export function glowsOfFilter(filter: string): SpriteGlow[] {
  const glows: SpriteGlow[] = [];
  for (const match of filter.matchAll(DROP_SHADOW)) {
    const [, colour, dx, dy, blur] = match;
    const parts = colour
      .replace(/^rgba?\(|\)$/g, '')
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map(Number);
    if (parts.length < 3 || parts.some((value) => !Number.isFinite(value))) continue;
    const [red, green, blue, alpha = 1] = parts;
    if (Number(dx) !== 0 || Number(dy) !== 0 || alpha <= 0) continue;
    const clamp = (value: number, high: number) => Math.min(high, Math.max(0, value));
    glows.push({ red: clamp(red, 255), green: clamp(green, 255), blue: clamp(blue, 255), alpha: clamp(alpha, 1), blur: clamp(Number(blur), 100) });
    if (glows.length === 4) break;
  }
  return glows;
}

function sameGlows(a: SpriteGlow[], b: SpriteGlow[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (glow, i) =>
        glow.red === b[i].red && glow.green === b[i].green && glow.blue === b[i].blue && glow.alpha === b[i].alpha && glow.blur === b[i].blur,
    )
  );
}

// A move the shell carries meanwhile: the window's corner from (fromX,
// fromY) to (toX, toY) over `duration` ms, moved `rate` times a second. At
// constant speed; or, with `steps`, along fixed steps.
export interface SpriteMove {
  fromX: number;
  fromY: number;
  toX: number;
  toY: number;
  duration: number;
  rate: number;
  steps?: SpriteMoveSteps;
}

// A path in fixed steps of `step` ms, the first of them `elapsed` ms under
// way when the move begins: per axis, the first step moves the corner by
// velocity x step (points a second), and each later step's velocity
// approaches the limit by acceleration x step; or, with `places`, the
// corner stands at `places[n - 1]` (a shift from where the move began)
// after n steps.
export type SpriteMoveSteps = { step: number; elapsed: number } & (
  | {
      velocityX: number;
      accelerationX: number;
      limitX: number;
      velocityY: number;
      accelerationY: number;
      limitY: number;
    }
  | { places: [number, number][] }
);

// A row the shell plays: each of `columns` in turn for `interval` ms,
// starting at `columns[index]`, `elapsed` ms into its turn; with a move,
// the window travels meanwhile.
export interface SpritePlay {
  columns: number[];
  interval: number;
  index: number;
  elapsed: number;
  move?: SpriteMove;
  next?: SpriteNextRow;
}

// The row a play turns to `at` ms after it began (the pet running the other
// way): the frame takes this row, mirror and foot offset, and its columns
// play from the first, each for `interval` ms.
export interface SpriteNextRow {
  at: number;
  row: number;
  mirror: number;
  footOffset: number;
  columns: number[];
  interval: number;
}

export interface NativeSpriteHost {
  send(frame: NativeSpriteFrame, window: WindowRect | null, play?: SpritePlay): Promise<unknown>;
  moveWindow(rect: WindowRect): Promise<unknown>;
  // Runs the callback after the current task (and its promise jobs), so a
  // window move of the same step is sent with the frame.
  later(callback: () => void): void;
  // The shell refused a frame: the page draws the sprite again from now on.
  failed(error: unknown): void;
  // A play ended (the page's own frame or move replaced it).
  playEnded?(): void;
}

function sameFrame(a: NativeSpriteFrame | null, b: NativeSpriteFrame): boolean {
  return !!a && a.column === b.column && samePose(a, b);
}

// Everything but the column.
function samePose(a: NativeSpriteFrame, b: NativeSpriteFrame): boolean {
  return (
    a.sheet === b.sheet &&
    a.columns === b.columns &&
    a.rows === b.rows &&
    a.row === b.row &&
    a.mirror === b.mirror &&
    a.rotation === b.rotation &&
    a.footOffset === b.footOffset &&
    a.box.x === b.box.x &&
    a.box.y === b.box.y &&
    a.box.width === b.box.width &&
    a.box.height === b.box.height &&
    a.glow === b.glow &&
    a.scale === b.scale &&
    a.opacity === b.opacity &&
    sameGlows(a.effectGlows, b.effectGlows) &&
    a.visible === b.visible
  );
}

// The play the shell runs, as the page sent it.
export interface SentPlay {
  frame: NativeSpriteFrame;
  play: SpritePlay;
}

// Sends a frame only when it differs from the last one sent, at most once
// a step; a window move in that step carries the frame along. While the
// shell plays a row, a frame of that row in the same pose sends nothing.
export class NativeSpriteSender {
  private sent: NativeSpriteFrame | null = null;
  private wanted: NativeSpriteFrame | null = null;
  private scheduled = false;
  private stopped = false;
  private played: SentPlay | null = null;
  // A play asked for in this step and not sent yet: a window move of the
  // same step carries it, so the window is in place when the shell starts.
  private playUnsent = false;

  constructor(private readonly host: NativeSpriteHost) {}

  get active(): boolean {
    return !this.stopped;
  }

  // The play the shell runs now, if any.
  get playing(): SentPlay | null {
    return this.played;
  }

  // Hands the row to the shell from this frame on (its column must be
  // `play.columns[play.index]`).
  play(frame: NativeSpriteFrame, play: SpritePlay): void {
    if (this.stopped) return;
    this.endPlay();
    this.wanted = null;
    this.sent = frame;
    this.played = { frame, play };
    this.playUnsent = true;
    if (this.scheduled) return;
    this.scheduled = true;
    this.host.later(() => this.sendPending());
  }

  // The page shows the frames again: the next frame is sent whatever the
  // shell shows now (its sending stops the play).
  endPlay(): void {
    if (!this.played) return;
    this.played = null;
    this.playUnsent = false;
    this.sent = null;
    this.host.playEnded?.();
  }

  update(frame: NativeSpriteFrame): void {
    if (this.stopped) return;
    const played = this.played;
    if (played && samePose(played.frame, frame) && played.play.columns.includes(frame.column)) {
      // The shell shows it already.
      this.wanted = null;
      return;
    }
    this.endPlay();
    this.wanted = frame;
    if (this.scheduled) return;
    this.scheduled = true;
    this.host.later(() => this.sendPending());
  }

  private sendPending(): void {
    this.scheduled = false;
    if (this.stopped) return;
    if (this.played && this.playUnsent) {
      this.playUnsent = false;
      void this.send(this.played.frame, null, this.played.play);
      return;
    }
    const pending = this.takePending();
    if (pending) void this.send(pending, null);
  }

  moveWindow(rect: WindowRect): Promise<unknown> {
    if (!this.stopped && this.played && this.playUnsent) {
      this.playUnsent = false;
      return this.send(this.played.frame, rect, this.played.play);
    }
    // A move ends a play in the shell: the frame it stops at is replaced by
    // the page's next one.
    this.endPlay();
    const pending = this.stopped ? null : this.takePending();
    if (!pending) return this.host.moveWindow(rect);
    return this.send(pending, rect);
  }

  stop(): void {
    this.stopped = true;
    this.wanted = null;
    const played = this.played;
    this.played = null;
    this.playUnsent = false;
    if (played) this.host.playEnded?.();
  }

  private takePending(): NativeSpriteFrame | null {
    const frame = this.wanted;
    this.wanted = null;
    if (!frame || sameFrame(this.sent, frame)) return null;
    this.sent = frame;
    return frame;
  }

  private send(frame: NativeSpriteFrame, window: WindowRect | null, play?: SpritePlay): Promise<unknown> {
    return this.host.send(frame, window, play).catch((error: unknown) => {
      if (this.stopped) return;
      this.stop();
      this.host.failed(error);
      // The window still has to move.
      if (window) return this.host.moveWindow(window);
      return undefined;
    });
  }
}
