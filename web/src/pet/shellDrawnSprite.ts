// The sprite drawn by the shell, and the one owner of what the shell does
// with it on the page's behalf: the frame and look sent to it, the hand-over
// to the page's own sprite during CSS effects, the rows it plays on its own
// timer while the loop sleeps, and the walks it carries with the
// window. Where the page has no shell, or the shell does not draw, the
// page's styles draw the sprite (cssSprite.ts).

import { normalAnimationSpeed } from '../shared/config';
import type { PetContext } from './context';
import { startCarriedMove, type CarriedMove, type CarriedPath } from './core/place';
import type { AxisPath } from './core/play/carry';
import { PLAY_STEP_SECONDS } from './core/play/physics';
import {
  spriteActionFrameDuration,
  spriteColumnAt,
  spriteFrameSequenceForAction,
  spritePlayClock,
  spritePlayFromClock,
  spriteMirrorFactor,
  type SpriteClock,
  type SpritePlay,
} from './core/sprite';
import type { WindowRect } from './core/layoutEngine';
import { spriteFootOffsetY, writeCssSprite } from './cssSprite';
import { glowsOfFilter, NATIVE_SPRITE_CLASS, NativeSpriteSender, type NativeSpriteFrame, type SpriteMove, type SpriteMoveSteps, type SpriteNextRow } from './nativeSprite';
import { baseFacingSign } from './geometry';
import { setSpriteDrawnByShell, updateDrawnShape } from './windowShape';

// Where the sprite clock stood when the shell was handed the row, and for
// which action and timing: while the play lasts the page takes its frame
// from the time since then, as the shell does.
interface PlayAnchor {
  at: number;
  // The play as sent, in whole milliseconds.
  play: SpritePlay;
  action: string;
  row: number;
  duration: number;
  count: number;
  // The row the play turns to, from its own `at` on.
  next?: PlayAnchor;
}

// The anchor of the row the shell shows at `now`.
function anchorAt(anchor: PlayAnchor, now: number): PlayAnchor {
  return anchor.next && now >= anchor.next.at ? anchor.next : anchor;
}

interface NativeSpriteState {
  sender: NativeSpriteSender;
  // Set two page frames after a CSS effect started, once the page's own
  // sprite is on screen: then the shell's copy is hidden.
  handedOver: boolean;
  anchor: PlayAnchor | null;
  // The move the shell's play carries, and what runs when it ends, however
  // it ends.
  carry: { move: CarriedMove; onEnd: () => void } | null;
}

const nativeSprites = new WeakMap<PetContext, NativeSpriteState | null>();
const DRAWN_PROPERTIES = new Set([
  '--pal-x',
  '--pal-y',
  '--pal-width',
  '--pal-height',
  '--teleport-pal-scale',
  '--teleport-pal-opacity',
]);
const READY_CLASS = 'is-pal-ready';
const LAYOUTING_CLASS = 'is-pal-layouting';
const TELEPORTING_CLASS = 'is-teleporting';
const DASHING_CLASS = 'is-dashing';

// A dash blinks the sprite with the stylesheet.
function inCssEffect(ctx: PetContext): boolean {
  return !!ctx.elements.pal?.classList.contains(DASHING_CLASS);
}

// The teleport's scale, fade and glows (the glows are the stylesheet's
// animation on the sprite element, read as computed).
function teleportLook(ctx: PetContext): Pick<NativeSpriteFrame, 'scale' | 'opacity' | 'effectGlows'> {
  const { pal, sprite } = ctx.elements;
  if (!pal?.classList.contains(TELEPORTING_CLASS)) return { scale: 1, opacity: 1, effectGlows: [] };
  const read = (name: string) => {
    const value = parseFloat(ctx.render.rootValue(name) ?? '1');
    return Number.isFinite(value) ? value : 1;
  };
  let filter = 'none';
  try {
    if (sprite) filter = ctx.env.window.getComputedStyle(sprite).filter;
  } catch {
    // No computed style: no glow.
  }
  return {
    scale: Math.min(4, Math.max(0, read('--teleport-pal-scale'))),
    opacity: Math.min(1, Math.max(0, read('--teleport-pal-opacity'))),
    effectGlows: glowsOfFilter(filter),
  };
}

function rootNumber(ctx: PetContext, name: string): number {
  const value = parseFloat(ctx.render.rootValue(name) ?? '');
  return Number.isFinite(value) ? value : 0;
}

function absoluteUrl(ctx: PetContext, source: string): string {
  try {
    return new URL(source, ctx.env.document.baseURI).href;
  } catch {
    return '';
  }
}

function hasFocusGlow(ctx: PetContext): boolean {
  try {
    return !!ctx.elements.pal?.matches(':focus-visible');
  } catch {
    return false;
  }
}

function nativeFrame(ctx: PetContext, handedOver: boolean): NativeSpriteFrame {
  const { spriteFrame, sheet, state } = ctx;
  const body = ctx.env.document.body;
  const url = state.spriteSrc ? absoluteUrl(ctx, state.spriteSrc) : '';
  return {
    sheet: url,
    columns: sheet.columns,
    rows: sheet.rows,
    row: Math.min(spriteFrame.row, sheet.rows - 1),
    column: Math.min(spriteFrame.column, sheet.columns - 1),
    mirror: spriteFrame.mirror,
    rotation: spriteFrame.rotation,
    footOffset: spriteFootOffsetY(ctx, spriteFrame.row),
    box: {
      x: rootNumber(ctx, '--pal-x'),
      y: rootNumber(ctx, '--pal-y'),
      width: rootNumber(ctx, '--pal-width'),
      height: rootNumber(ctx, '--pal-height'),
    },
    glow: hasFocusGlow(ctx),
    ...teleportLook(ctx),
    visible:
      url !== '' &&
      body.classList.contains(READY_CLASS) &&
      !body.classList.contains(LAYOUTING_CLASS) &&
      !handedOver,
  };
}

export function syncNativeSprite(ctx: PetContext): void {
  const native = nativeSprites.get(ctx);
  if (!native?.sender.active) return;
  // Between the loop's rare wakes the shell has moved on: the frame sent
  // must be the one it shows now.
  if (native.sender.playing && native.anchor) catchUpWithPlay(ctx, anchorAt(native.anchor, ctx.env.clock()));
  native.sender.update(nativeFrame(ctx, native.handedOver));
}

// The sprite clock and column as the shell's play stands now.
function catchUpWithPlay(ctx: PetContext, anchor: PlayAnchor): void {
  const { state } = ctx;
  if (anchor.action !== state.action) return;
  const sequence = spriteFrameSequenceForAction(state.action, ctx.sheet.framesByRow);
  if (sequence.row !== anchor.row || sequence.frames.length !== anchor.count) return;
  const clock = spritePlayClock(anchor.play, ctx.env.clock() - anchor.at);
  state.frameIndex = clock.frameIndex;
  state.frameClock = clock.frameClock;
  const column = spriteColumnAt(sequence.frames, clock.frameIndex);
  if (column !== ctx.spriteFrame.column) ctx.spriteFrame = { ...ctx.spriteFrame, column };
}

function startNativeSprite(ctx: PetContext): NativeSpriteState | null {
  const { env, elements } = ctx;
  const pal = elements.pal;
  const hasShell = (env.window as unknown as Record<string, unknown> | undefined)?.__MIREVAN__ !== undefined;
  if (!hasShell || !pal || typeof MutationObserver === 'undefined') return null;
  const native: NativeSpriteState = {
    handedOver: false,
    anchor: null,
    carry: null,
    sender: new NativeSpriteSender({
      send: (frame, window, play) =>
        env.bridge.invoke('draw_pet_sprite', { frame: { ...frame, ...(window ? { window } : {}), ...(play ? { play } : {}) } }),
      moveWindow: (rect) => env.bridge.invoke('move_pet_window', { ...rect }),
      later: (callback) => void env.setTimer(callback, 0),
      playEnded: () => endCarry(native),
      failed: (error) => {
        env.log.warn('The shell does not draw the sprite; the page draws it:', error);
        pal.classList.remove(NATIVE_SPRITE_CLASS);
        writeCssSprite(ctx);
        updateDrawnShape(ctx);
      },
    }),
  };
  let effect = inCssEffect(ctx);
  const observer = new MutationObserver(() => {
    const now = inCssEffect(ctx);
    if (now && !effect) {
      // The page's sprite comes first, the shell's goes once it is painted.
      writeCssSprite(ctx);
      env.requestFrame(() =>
        env.requestFrame(() => {
          if (!inCssEffect(ctx)) return;
          native.handedOver = true;
          syncNativeSprite(ctx);
        }),
      );
    } else if (!now) {
      native.handedOver = false;
    }
    effect = now;
    syncNativeSprite(ctx);
    updateDrawnShape(ctx);
  });
  observer.observe(env.document.body, { attributes: true, attributeFilter: ['class'] });
  observer.observe(pal, { attributes: true, attributeFilter: ['class'] });
  pal.addEventListener('focus', () => syncNativeSprite(ctx));
  pal.addEventListener('blur', () => syncNativeSprite(ctx));
  ctx.render.onRootChange = (name) => {
    if (DRAWN_PROPERTIES.has(name)) syncNativeSprite(ctx);
  };
  pal.classList.add(NATIVE_SPRITE_CLASS);
  setSpriteDrawnByShell(ctx, () => drawnByShell(ctx));
  return native;
}

// The shell's sprite drawing for this page, started at the first call
// (the first sprite frame); null where the page draws the sprite itself.
function nativeSprite(ctx: PetContext): NativeSpriteState | null {
  let native = nativeSprites.get(ctx);
  if (native === undefined) {
    native = startNativeSprite(ctx);
    nativeSprites.set(ctx, native);
  }
  return native?.sender.active ? native : null;
}

// Whether the shell draws the sprite now (not during a CSS effect).
export function drawnByShell(ctx: PetContext): boolean {
  return nativeSprite(ctx) !== null && !inCssEffect(ctx);
}

// Whether the sprite's next frame changes nothing on the page: the shell
// draws it, and no CSS effect has the page draw it meanwhile. Unlike
// `drawnByShell`, never starts the shell's drawing.
export function spriteFramesOffPage(ctx: PetContext): boolean {
  const native = nativeSprites.get(ctx);
  return !!native?.sender.active && !native.handedOver && !inCssEffect(ctx);
}

// Moves the pet window; a sprite frame waiting to be sent goes along.
export function movePetWindow(ctx: PetContext, rect: WindowRect): Promise<unknown> {
  const native = nativeSprites.get(ctx);
  if (native?.sender.active) return native.sender.moveWindow(rect);
  return ctx.env.bridge.invoke('move_pet_window', { ...rect });
}

// Shows the frame in ctx.spriteFrame: the shell's copy while it draws the
// sprite, else the page's styles.
export function showSpriteFrame(ctx: PetContext): void {
  if (drawnByShell(ctx)) syncNativeSprite(ctx);
  else writeCssSprite(ctx);
}

// The least time before the loop's next other reason to wake for which the
// shell is handed a looping row: shorter sleeps are left to the page.
export const SHELL_PLAY_MIN_MS = 400;

// The sprite clock of the play the shell runs now, if its anchor still fits
// the action drawn (the frame then follows the time since the play began,
// as the shell's does); otherwise the play ends and null.
export function shellPlayClock(ctx: PetContext, row: number, duration: number, count: number): SpriteClock | null {
  const native = nativeSprites.get(ctx);
  const now = ctx.env.clock();
  const anchor = native?.sender.playing && native.anchor ? anchorAt(native.anchor, now) : null;
  if (!anchor) return null;
  if (anchor.action === ctx.state.action && anchor.row === row && anchor.duration === duration && anchor.count === count) {
    return spritePlayClock(anchor.play, now - anchor.at);
  }
  endSpritePlay(ctx);
  return null;
}

// The page draws the frames again (the next frame sent stops the shell's
// play where it stands).
export function endSpritePlay(ctx: PetContext): void {
  const native = nativeSprites.get(ctx);
  if (!native?.sender.playing) return;
  native.sender.endPlay();
  native.anchor = null;
  syncNativeSprite(ctx);
}

// Whether the shell may play the pet's rows now: it draws the sprite (no
// CSS effect) and a compositor runs (without one the page sends the drawn
// shape of every frame).
function shellMayPlay(ctx: PetContext, native: NativeSpriteState | undefined | null): native is NativeSpriteState {
  return !!native?.sender.active && !native.handedOver && drawnByShell(ctx) && !ctx.shapeDrawn;
}

// The pet turning within a carried move: `at` ms after the move began it
// shows `action` facing `facing`, from the action's first frame.
export interface SpriteTurn {
  at: number;
  action: string;
  facing: number;
}

// Hands the current row to the shell from the frame shown now (with a
// window move and the row it turns to, when given); false when the frame
// is not the row's.
function startPlay(ctx: PetContext, native: NativeSpriteState, now: number, move?: SpriteMove, turn?: SpriteTurn): boolean {
  const { state, sheet } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, sheet.framesByRow);
  const count = sequence.frames.length;
  const index = ((state.frameIndex % count) + count) % count;
  const frame = nativeFrame(ctx, native.handedOver);
  if (!frame.visible || frame.row !== sequence.row || frame.column !== spriteColumnAt(sequence.frames, index)) return false;
  const duration = spriteActionFrameDuration(state.action, count, ctx.frame.columns, normalAnimationSpeed(ctx.config));
  const play = spritePlayFromClock({ frameIndex: index, frameClock: Math.min(duration, Math.max(0, state.frameClock)) }, duration, count);
  const anchor: PlayAnchor = { at: now, play, action: state.action, row: sequence.row, duration, count };
  let next: SpriteNextRow | undefined;
  if (turn) {
    const turned = spriteFrameSequenceForAction(turn.action, sheet.framesByRow);
    const turnedCount = turned.frames.length;
    const turnedDuration = spriteActionFrameDuration(turn.action, turnedCount, ctx.frame.columns, normalAnimationSpeed(ctx.config));
    const turnedPlay = spritePlayFromClock({ frameIndex: 0, frameClock: 0 }, turnedDuration, turnedCount);
    const at = Math.max(0, Math.round(turn.at));
    anchor.next = { at: now + at, play: turnedPlay, action: turn.action, row: turned.row, duration: turnedDuration, count: turnedCount };
    next = {
      at,
      row: turned.row,
      mirror: spriteMirrorFactor(turned, turn.facing, baseFacingSign(ctx)),
      footOffset: spriteFootOffsetY(ctx, turned.row),
      columns: turned.frames,
      interval: turnedPlay.interval,
    };
  }
  native.anchor = anchor;
  native.sender.play(frame, {
    columns: sequence.frames,
    interval: play.interval,
    index: play.index,
    elapsed: play.elapsed,
    ...(move ? { move } : {}),
    ...(next ? { next } : {}),
  });
  return true;
}

// While the shell plays the row: the sprite clock as the shell shows it
// now (past a turn, the turned row's, once the pet has turned), so that the
// page goes on from there when the play ends.
export function catchUpSpriteWithShell(ctx: PetContext): void {
  const native = nativeSprites.get(ctx);
  if (native?.sender.playing && native.anchor) catchUpWithPlay(ctx, anchorAt(native.anchor, ctx.env.clock()));
}

// When the loop must wake for the sprite, given its other next wake and the
// time until the drawn frame changes. A row that only loops in place until
// then (nothing moves, no bubble counts down) is handed to the shell, which
// plays it on its own timer: the loop then needs no frame for the sprite.
// Not without a compositor, where the page sends the drawn shape of every
// frame.
export function shellSpriteNextFrameAt(ctx: PetContext, now: number, otherWake: number, ms: number): number {
  const native = nativeSprites.get(ctx);
  const eligible = shellMayPlay(ctx, native) && otherWake - now >= SHELL_PLAY_MIN_MS;
  if (native?.sender.playing) {
    if (eligible) return Number.POSITIVE_INFINITY;
    endSpritePlay(ctx);
    return now + ms;
  }
  if (!eligible || !Number.isFinite(ms) || !startPlay(ctx, native, now)) return now + ms;
  return Number.POSITIVE_INFINITY;
}

// Walks carried by the shell.

// The play that carried a move ended: so does the move's hand-over.
function endCarry(native: NativeSpriteState): void {
  const carry = native.carry;
  if (!carry) return;
  native.carry = null;
  carry.onEnd();
}

// The page ended the move the shell carries (a place written, the pet taken
// over): the shell's play stops with the next frame sent, and the move's
// owner steps on from where the pet stands. The loop calls it around each
// step.
export function followCarriedMove(ctx: PetContext): void {
  const native = nativeSprites.get(ctx);
  if (native?.carry && ctx.state.carried !== native.carry.move) native.sender.endPlay();
}

// The shell moves the window this many times a second while it carries a
// walk: the rate at which the page's own steps move it.
export const WALK_MOVE_RATE = 20;

// Hands a walk to the shell: the window stands at `places[n - 1]` (the pet's
// place, in points) after n steps of `step` ms, for `ms`, while the shell
// plays the row; `path` gives the pet meanwhile (the state's carried move,
// core/place.ts) and `onEnd` runs when the carry ends, however it ends. The
// window must be where the page last put it: its next move, if one is
// waiting in this step, carries the walk. The carried move, or null when
// the shell cannot take it now.
export function startWalkMove(
  ctx: PetContext,
  now: number,
  walk: { ms: number; step: number; places: { x: number; y: number }[] },
  path: CarriedPath,
  onEnd: () => void,
): CarriedMove | null {
  const { state } = ctx;
  const shifts = walk.places.map((place): [number, number] => [place.x - state.x, place.y - state.y]);
  const last = shifts[shifts.length - 1] ?? [0, 0];
  return carryWindow(
    ctx,
    now,
    { ms: walk.ms, to: { x: last[0], y: last[1] }, steps: { step: walk.step, elapsed: 0, places: shifts } },
    path,
    onEnd,
  );
}

// A steered pet's stretch in fixed steps (core/play/carry.ts) handed to the
// shell, as a walk is: the window follows the steps' places while
// the shell plays the row, and turns to the row of `turn` when one falls
// within it; `path` gives the pet meanwhile and `onEnd` runs when the carry
// ends, however it ends. `elapsed` is the time already gathered toward the
// first step, in ms. The carried move, or null when the shell cannot take
// it now.
export function startSteppedMove(
  ctx: PetContext,
  now: number,
  stretch: { ms: number; to: { x: number; y: number }; elapsed: number; x: AxisPath; y: AxisPath; turn?: SpriteTurn },
  path: CarriedPath,
  onEnd: () => void,
): CarriedMove | null {
  const steps: SpriteMoveSteps = {
    step: PLAY_STEP_SECONDS * 1000,
    elapsed: stretch.elapsed,
    velocityX: stretch.x.velocity,
    accelerationX: stretch.x.acceleration,
    limitX: stretch.x.limit,
    velocityY: stretch.y.velocity,
    accelerationY: stretch.y.acceleration,
    limitY: stretch.y.limit,
  };
  return carryWindow(ctx, now, { ms: stretch.ms, to: stretch.to, steps, turn: stretch.turn }, path, onEnd);
}

// The window carried by the shell from where the pet stands to `to` (a
// shift in points) over `ms`, while the shell plays the row.
function carryWindow(
  ctx: PetContext,
  now: number,
  carry: { ms: number; to: { x: number; y: number }; steps?: SpriteMoveSteps; turn?: SpriteTurn },
  path: CarriedPath,
  onEnd: () => void,
): CarriedMove | null {
  const native = nativeSprites.get(ctx);
  const layout = ctx.appliedLayout;
  if (!shellMayPlay(ctx, native) || native.sender.playing || !layout || ctx.state.layoutDirty) return null;
  const { state } = ctx;
  const fromX = state.x - layout.palX;
  const fromY = state.y - layout.palY;
  const move: SpriteMove = {
    fromX,
    fromY,
    toX: fromX + carry.to.x,
    toY: fromY + carry.to.y,
    duration: carry.ms,
    rate: WALK_MOVE_RATE,
    ...(carry.steps ? { steps: carry.steps } : {}),
  };
  if (!startPlay(ctx, native, now, move, carry.turn)) return null;
  const carried = startCarriedMove(state, { t0: now, t1: now + carry.ms, path });
  native.carry = { move: carried, onEnd };
  return carried;
}
