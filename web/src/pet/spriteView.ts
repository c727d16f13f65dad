// The sprite on the page: the current action and facing, the animation step
// that picks a cell of the spritesheet each frame, and loading a spritesheet
// with its frames detected. Only the background position and the transform
// change from frame to frame, and only when the frame or the pose changes.

import { cssUrl } from '../shared/avatar';
import { normalAnimationSpeed } from '../shared/config';
import {
  detectSpriteFrameData,
  emptySpriteFrameData,
  recalledSpriteFrames,
  rememberSpriteFrames,
  spriteBytesFingerprint,
  spriteFrameDataHasContent,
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
  spriteSheetFromFrameData,
  spriteTransform,
} from './core/sprite';
import { px } from './core/tables';
import { baseFacingSign, palHeight, palWidth, renderedScale } from './geometry';
import { setSheetMasks, updateDrawnShape, updateWindowShape, type SheetMasks } from './windowShape';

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

// Advances the animation by a time step (seconds) and draws the frame.
export function updateSprite(ctx: PetContext, step: number): void {
  const { state, sheet } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, sheet.framesByRow);
  const duration = spriteActionFrameDuration(
    state.action,
    sequence.frames.length,
    ctx.frame.columns,
    normalAnimationSpeed(ctx.config),
  );
  const clock = advanceSpriteClock(state, step, duration, sequence.frames.length);
  state.frameIndex = clock.frameIndex;
  state.frameClock = clock.frameClock;

  const column = spriteColumnAt(sequence.frames, state.frameIndex);
  const mirror = spriteMirrorFactor(sequence, state.facing, baseFacingSign(ctx));
  setSpriteFootOffset(ctx, sequence.row);
  ctx.render.setSpriteBackgroundPosition(
    ctx.elements.sprite,
    `${px(-column * palWidth(ctx))} ${px(-sequence.row * palHeight(ctx))}`,
  );
  ctx.render.setSpriteTransform(ctx.elements.sprite, spriteTransform(mirror, state.spriteRotation));

  const drawn = ctx.spriteFrame;
  if (
    drawn.row !== sequence.row ||
    drawn.column !== column ||
    drawn.mirror !== mirror ||
    drawn.rotation !== state.spriteRotation
  ) {
    ctx.spriteFrame = { row: sequence.row, column, mirror, rotation: state.spriteRotation };
    updateDrawnShape(ctx);
  }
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

async function sheetFingerprint(ctx: PetContext, source: string): Promise<string | null> {
  const bytes = await ctx.env.readSpriteBytes?.(source).catch(() => null);
  return bytes ? spriteBytesFingerprint(bytes) : null;
}

// Detects a sheet's frames, or takes those detected earlier in the same
// bytes. The drawn area of each frame (for the window shape) is worked out
// when the shape first needs it: from the pixels read for the detection, or,
// for frames known already, from the sheet loaded again. Without a
// compositor the shape needs it at once, so the sheet is always read then.
async function detectSheet(ctx: PetContext, source: string): Promise<DetectedSheet> {
  const geometry = { ...ctx.frame };
  const fingerprint = await sheetFingerprint(ctx, source);
  if (fingerprint && !ctx.shapeDrawn) {
    const known = recalledSpriteFrames(ctx.env.storage, fingerprint, geometry);
    if (known) return { data: known, masks: () => loadSheetMasks(ctx, source, geometry, known.framesByRow), loads: true };
  }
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
  const data = await detectSpriteFrameData(source, geometry, loader, ctx.env.log);
  if (fingerprint && spriteFrameDataHasContent(data)) rememberSpriteFrames(ctx.env.storage, fingerprint, geometry, data);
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
