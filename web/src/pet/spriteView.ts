// The sprite on the page: the current action and facing, the animation step
// that picks a cell of the spritesheet each frame, and loading a spritesheet
// with its frames detected. Inside the application the shell draws the
// sprite (see nativeSprite.ts); otherwise, and during CSS effects, only the
// background position and the transform change from frame to frame, and
// only when the frame or the pose changes.

import { cssUrl } from '../shared/avatar';
import { normalAnimationSpeed } from '../shared/config';
import {
  emptySpriteFrameData,
  recallOrDetectSpriteFrames,
  spriteFrameDataHasContent,
  spriteSheetFingerprint,
  type CellGeometry,
  type RgbaPixels,
  type SpriteFrameData,
  type SpriteImageLoader,
} from '../shared/spritesheet';
import type { PetContext } from './context';
import { frameMasks, type CellMask } from './core/shape';
import {
  advanceSpriteClock,
  facingFromDirection,
  spriteActionFrameDuration,
  spriteActionRotation,
  spriteColumnAt,
  spriteFootOffsetY as footOffsetForRow,
  spriteFrameSequenceForAction,
  spriteMirrorFactor,
  spritePlayClock,
  spritePlayFromClock,
  spriteSheetFromFrameData,
  spriteTransform,
  type SpritePlay,
} from './core/sprite';
import type { WindowRect } from './core/layoutEngine';
import { px } from './core/tables';
import { baseFacingSign, palHeight, palWidth, renderedScale } from './geometry';
import { glowsOfFilter, NATIVE_SPRITE_CLASS, NativeSpriteSender, type NativeSpriteFrame, type SpriteMove } from './nativeSprite';
import { setSheetMasks, setSpriteDrawnByShell, updateDrawnShape, updateWindowShape, type SheetMasks } from './windowShape';

// Tried when the active avatar's sheet fails.
export const DEFAULT_SPRITE_SRC = './assets/spritesheet.webp';

export function setAction(ctx: PetContext, name: string): void {
  const state = ctx.state;
  state.spriteRotation = spriteActionRotation(name);
  if (name === state.action) return;
  state.action = name;
  state.frameIndex = 0;
  state.frameClock = 0;
}

export function setFacing(ctx: PetContext, direction: number): void {
  ctx.state.facing = facingFromDirection(direction, ctx.state.facing);
}

// The foot offset of a row in points.
export function spriteFootOffsetY(ctx: PetContext, row: number): number {
  return footOffsetForRow(ctx.sheet, row, ctx.frame.height, renderedScale(ctx));
}

export function setSpriteFootOffset(ctx: PetContext, row: number): void {
  ctx.render.setRootStyleProperty('--sprite-foot-offset-y', px(spriteFootOffsetY(ctx, row)));
}

// --- The sprite drawn by the shell -------------------------------------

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
}

// A straight walk the shell carries: along x or y, from `from` at t0 to
// t1 at `velocity` points a second. Meanwhile the pet's place on that axis
// is read from the time.
interface StraightMove {
  axis: 'x' | 'y';
  t0: number;
  t1: number;
  from: number;
  velocity: number;
}

interface NativeSpriteState {
  sender: NativeSpriteSender;
  // Set two page frames after a CSS effect started, once the page's own
  // sprite is on screen: then the shell's copy is hidden.
  handedOver: boolean;
  anchor: PlayAnchor | null;
  move: StraightMove | null;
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

function syncNativeSprite(ctx: PetContext): void {
  const native = nativeSprites.get(ctx);
  if (!native?.sender.active) return;
  // Between the loop's rare wakes the shell has moved on: the frame sent
  // must be the one it shows now.
  if (native.sender.playing && native.anchor) catchUpWithPlay(ctx, native.anchor);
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

// Writes the sprite's cell and pose to the page's styles.
function writeCssSprite(ctx: PetContext): void {
  const { row, column, mirror, rotation } = ctx.spriteFrame;
  setSpriteFootOffset(ctx, row);
  ctx.render.setSpriteBackgroundPosition(ctx.elements.sprite, `${px(-column * palWidth(ctx))} ${px(-row * palHeight(ctx))}`);
  ctx.render.setSpriteTransform(ctx.elements.sprite, spriteTransform(mirror, rotation));
}

function startNativeSprite(ctx: PetContext): NativeSpriteState | null {
  const { env, elements } = ctx;
  const pal = elements.pal;
  const hasShell = (env.window as unknown as Record<string, unknown> | undefined)?.__MIREVAN__ !== undefined;
  if (!hasShell || !pal || typeof MutationObserver === 'undefined') return null;
  const native: NativeSpriteState = {
    handedOver: false,
    anchor: null,
    move: null,
    sender: new NativeSpriteSender({
      send: (frame, window, play) =>
        env.bridge.invoke('draw_pet_sprite', { frame: { ...frame, ...(window ? { window } : {}), ...(play ? { play } : {}) } }),
      moveWindow: (rect) => env.bridge.invoke('move_pet_window', { ...rect }),
      later: (callback) => void env.setTimer(callback, 0),
      playEnded: () => endStraightMove(ctx),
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
function drawnByShell(ctx: PetContext): boolean {
  return nativeSprite(ctx) !== null && !inCssEffect(ctx);
}

// Moves the pet window; a sprite frame waiting to be sent goes along.
export function movePetWindow(ctx: PetContext, rect: WindowRect): Promise<unknown> {
  const native = nativeSprites.get(ctx);
  if (native?.sender.active) return native.sender.moveWindow(rect);
  return ctx.env.bridge.invoke('move_pet_window', { ...rect });
}

// Writes the sprite box size, the first row's foot offset and the background
// size of the loaded grid.
export function applySpriteGeometry(ctx: PetContext): void {
  const width = palWidth(ctx);
  const height = palHeight(ctx);
  ctx.render.setRootStyleProperty('--pal-width', px(width));
  ctx.render.setRootStyleProperty('--pal-height', px(height));
  setSpriteFootOffset(ctx, 0);
  ctx.render.setSpriteBackgroundSize(
    ctx.elements.sprite,
    `${px(width * ctx.sheet.columns)} ${px(height * ctx.sheet.rows)}`,
  );
}

// Milliseconds until the drawn frame changes at the current speed; Infinity
// for a single-frame sequence.
export function spriteMsToNextFrame(ctx: PetContext): number {
  const { state } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, ctx.sheet.framesByRow);
  if (sequence.frames.length <= 1) return Infinity;
  const duration = spriteActionFrameDuration(
    state.action,
    sequence.frames.length,
    ctx.frame.columns,
    normalAnimationSpeed(ctx.config),
  );
  return Math.max(0, duration - state.frameClock) * 1000;
}

// The least time before the loop's next other reason to wake for which the
// shell is handed a looping row: shorter sleeps are left to the page.
export const SHELL_PLAY_MIN_MS = 400;

// The play the shell runs now, if its anchor still fits the action drawn.
function currentPlay(ctx: PetContext, row: number, duration: number, count: number): PlayAnchor | null {
  const native = nativeSprites.get(ctx);
  const anchor = native?.sender.playing ? native.anchor : null;
  if (!anchor) return null;
  if (anchor.action === ctx.state.action && anchor.row === row && anchor.duration === duration && anchor.count === count) {
    return anchor;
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

// Hands the current row to the shell from the frame shown now (with a
// window move, when given); false when the frame is not the row's.
function startPlay(ctx: PetContext, native: NativeSpriteState, now: number, move?: SpriteMove): boolean {
  const { state, sheet } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, sheet.framesByRow);
  const count = sequence.frames.length;
  const index = ((state.frameIndex % count) + count) % count;
  const frame = nativeFrame(ctx, native.handedOver);
  if (!frame.visible || frame.row !== sequence.row || frame.column !== spriteColumnAt(sequence.frames, index)) return false;
  const duration = spriteActionFrameDuration(state.action, count, ctx.frame.columns, normalAnimationSpeed(ctx.config));
  const play = spritePlayFromClock({ frameIndex: index, frameClock: Math.min(duration, Math.max(0, state.frameClock)) }, duration, count);
  native.anchor = { at: now, play, action: state.action, row: sequence.row, duration, count };
  native.sender.play(frame, {
    columns: sequence.frames,
    interval: play.interval,
    index: play.index,
    elapsed: play.elapsed,
    ...(move ? { move } : {}),
  });
  return true;
}

// When the loop must wake for the sprite, given its other next wake. A row
// that only loops in place until then (nothing moves, no bubble counts
// down) is handed to the shell, which plays it on its own timer: the loop
// then needs no frame for the sprite. Not without a compositor, where the
// page sends the drawn shape of every frame.
export function spriteNextFrameAt(ctx: PetContext, now: number, otherWake: number): number {
  const native = nativeSprites.get(ctx);
  const ms = spriteMsToNextFrame(ctx);
  const eligible = shellMayPlay(ctx, native) && otherWake - now >= SHELL_PLAY_MIN_MS;
  if (native?.sender.playing) {
    if (eligible) return Number.POSITIVE_INFINITY;
    endSpritePlay(ctx);
    return now + ms;
  }
  if (!eligible || !Number.isFinite(ms) || !startPlay(ctx, native, now)) return now + ms;
  return Number.POSITIVE_INFINITY;
}

// --- Straight walks carried by the shell --------------------------------

// The shell moves the window this many times a second while it carries a
// walk: the rate at which the page's own steps move it.
export const STRAIGHT_MOVE_RATE = 20;

function straightMovePlace(move: StraightMove, now: number): number {
  return move.from + (move.velocity * (Math.min(Math.max(now, move.t0), move.t1) - move.t0)) / 1000;
}

// The walk ends: the pet stands where the walk has brought it by now (or
// at the value written). The shell's move stops with the page's next frame
// or window move.
function endStraightMove(ctx: PetContext, value?: number): void {
  const native = nativeSprites.get(ctx);
  const move = native?.move;
  if (!native || !move) return;
  native.move = null;
  Object.defineProperty(ctx.state, move.axis, {
    value: value ?? straightMovePlace(move, ctx.env.clock()),
    writable: true,
    enumerable: true,
    configurable: true,
  });
  native.sender.endPlay();
  ctx.wake();
}

// Hands a straight walk to the shell: the window travels with the pet for
// `ms` at `velocity` points a second along the axis while the shell plays
// the row, and the page's place on that axis follows the time (anything
// that writes it ends the walk at once). The window must be where the page
// last put it: its next move, if one is waiting in this step, carries the
// walk. False when the shell cannot take it now.
export function startStraightMove(
  ctx: PetContext,
  now: number,
  walk: { axis: 'x' | 'y'; velocity: number; ms: number },
): boolean {
  const native = nativeSprites.get(ctx);
  const layout = ctx.appliedLayout;
  if (!shellMayPlay(ctx, native) || native.sender.playing || !layout || ctx.state.layoutDirty) return false;
  const { state } = ctx;
  const fromX = state.x - layout.palX;
  const fromY = state.y - layout.palY;
  const travel = (walk.velocity * walk.ms) / 1000;
  const move: SpriteMove = {
    fromX,
    fromY,
    toX: walk.axis === 'x' ? fromX + travel : fromX,
    toY: walk.axis === 'y' ? fromY + travel : fromY,
    duration: walk.ms,
    rate: STRAIGHT_MOVE_RATE,
  };
  if (!startPlay(ctx, native, now, move)) return false;
  const carried: StraightMove = { axis: walk.axis, t0: now, t1: now + walk.ms, from: state[walk.axis], velocity: walk.velocity };
  native.move = carried;
  Object.defineProperty(state, walk.axis, {
    enumerable: true,
    configurable: true,
    get: () => straightMovePlace(carried, ctx.env.clock()),
    set: (value: number) => endStraightMove(ctx, value),
  });
  return true;
}

// At the start of a free step: a carried walk ends where the time has
// brought it, and the step covers only the time after the walk's end.
// Null when no walk was carried; otherwise the seconds left for the step.
export function settleStraightMove(ctx: PetContext, now: number): number | null {
  const move = nativeSprites.get(ctx)?.move;
  if (!move) return null;
  endStraightMove(ctx);
  return Math.max(0, now - move.t1) / 1000;
}

// Advances the animation by a time step (seconds) and draws the frame.
// While the shell plays the row, the frame follows the time since the play
// began instead, as the shell's does.
export function updateSprite(ctx: PetContext, step: number): void {
  const { state, sheet } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, sheet.framesByRow);
  const duration = spriteActionFrameDuration(
    state.action,
    sequence.frames.length,
    ctx.frame.columns,
    normalAnimationSpeed(ctx.config),
  );
  const play = currentPlay(ctx, sequence.row, duration, sequence.frames.length);
  const clock = play
    ? spritePlayClock(play.play, ctx.env.clock() - play.at)
    : advanceSpriteClock(state, step, duration, sequence.frames.length);
  state.frameIndex = clock.frameIndex;
  state.frameClock = clock.frameClock;

  const column = spriteColumnAt(sequence.frames, state.frameIndex);
  const mirror = spriteMirrorFactor(sequence, state.facing, baseFacingSign(ctx));
  const drawn = ctx.spriteFrame;
  const changed =
    drawn.row !== sequence.row ||
    drawn.column !== column ||
    drawn.mirror !== mirror ||
    drawn.rotation !== state.spriteRotation;
  if (changed) ctx.spriteFrame = { row: sequence.row, column, mirror, rotation: state.spriteRotation };
  if (drawnByShell(ctx)) syncNativeSprite(ctx);
  else writeCssSprite(ctx);
  if (changed) updateDrawnShape(ctx);
}

const noMasks = () => new Map<string, CellMask>();

interface DetectedSheet {
  data: SpriteFrameData;
  masks: SheetMasks;
  // Whether the masks load the sheet again.
  loads?: boolean;
}

function applySheet(ctx: PetContext, { data, masks, loads }: DetectedSheet): void {
  ctx.sheet = spriteSheetFromFrameData(data, ctx.frame.rows);
  setSheetMasks(ctx, masks, { loads });
  applySpriteGeometry(ctx);
  updateWindowShape(ctx);
  syncNativeSprite(ctx);
}

export function applySpriteFrameData(ctx: PetContext, data: SpriteFrameData): void {
  applySheet(ctx, { data, masks: noMasks });
}

// Used when the configured grid changes: only frame 0 of row 0, no offsets.
export function resetSpriteFrames(ctx: PetContext): void {
  ctx.sheet = emptySpriteFrameData(ctx.frame);
  setSheetMasks(ctx, noMasks);
}

export function clearSpriteSheet(ctx: PetContext): void {
  ctx.state.spriteSrc = null;
  ctx.render.setSpriteBackgroundImage(ctx.elements.sprite, 'none');
  applySheet(ctx, { data: emptySpriteFrameData(ctx.frame), masks: noMasks });
}

// The drawn area of each frame, from the sheet's pixels loaded again (for a
// sheet whose frames were known without reading them).
async function loadSheetMasks(
  ctx: PetContext,
  source: string,
  geometry: CellGeometry,
  framesByRow: number[][],
): Promise<Map<string, CellMask>> {
  const image = await ctx.env.loadSpriteImage(source);
  try {
    return frameMasks(image.readPixels(), geometry, framesByRow);
  } finally {
    image.release();
  }
}

// Detects a sheet's frames, or takes those detected earlier in the same
// bytes. The drawn area of each frame (for the window shape) is worked out
// when the shape first needs it: from the pixels read for the detection, or,
// for frames known already, from the sheet loaded again. Without a
// compositor the shape needs it at once, so the sheet is always read then.
async function detectSheet(ctx: PetContext, source: string): Promise<DetectedSheet> {
  const geometry = { ...ctx.frame };
  const fingerprint = await spriteSheetFingerprint(ctx.env.readSpriteBytes, source);
  let pixels: RgbaPixels | null = null;
  const loader: SpriteImageLoader = async (address) => {
    const image = await ctx.env.loadSpriteImage(address);
    return {
      width: image.width,
      height: image.height,
      readPixels: () => (pixels = image.readPixels()),
      release: () => image.release(),
    };
  };
  const { data, recalled } = await recallOrDetectSpriteFrames(
    { source, fingerprint, geometry },
    { store: ctx.env.storage, loadImage: loader, log: ctx.env.log },
    !ctx.shapeDrawn,
  );
  if (recalled) return { data, masks: () => loadSheetMasks(ctx, source, geometry, data.framesByRow), loads: true };
  const read: RgbaPixels | null = pixels;
  const masks = read ? () => frameMasks(read, geometry, data.framesByRow) : noMasks;
  return { data, masks };
}

// Loads a spritesheet. The previous sheet stays on screen until the new one
// is ready; a sheet that fails or shows nothing gives way to the fallback.
export async function loadSpriteSheet(ctx: PetContext, source: string | null | undefined): Promise<void> {
  if (!source) {
    clearSpriteSheet(ctx);
    return;
  }
  try {
    const detected = await detectSheet(ctx, source);
    if (!spriteFrameDataHasContent(detected.data)) throw new Error(`Spritesheet has no visible frames: ${source}`);
    ctx.state.spriteSrc = source;
    ctx.render.setSpriteBackgroundImage(ctx.elements.sprite, cssUrl(source));
    applySheet(ctx, detected);
  } catch (error) {
    ctx.env.log.warn('sprite sheet failed; falling back to default:', error);
    await loadFallbackSpriteSheet(ctx);
  }
}

export async function loadFallbackSpriteSheet(ctx: PetContext): Promise<void> {
  ctx.state.spriteSrc = DEFAULT_SPRITE_SRC;
  ctx.render.setSpriteBackgroundImage(ctx.elements.sprite, cssUrl(DEFAULT_SPRITE_SRC));
  try {
    const detected = await detectSheet(ctx, DEFAULT_SPRITE_SRC);
    if (spriteFrameDataHasContent(detected.data)) {
      applySheet(ctx, detected);
      return;
    }
  } catch (error) {
    ctx.env.log.warn('default sprite fallback detection failed:', error);
  }
  applySheet(ctx, { data: emptySpriteFrameData(ctx.frame), masks: noMasks });
}
