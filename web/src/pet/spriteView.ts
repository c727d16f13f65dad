// The sprite on the page: the current action and facing, the animation step
// that picks a cell of the spritesheet each frame, and loading a spritesheet
// with its frames detected. Only the background position and the transform
// change from frame to frame, and only when the frame or the pose changes.

import { cssUrl } from '../shared/avatar';
import { normalAnimationSpeed } from '../shared/config';
import {
  detectSpriteFrameData,
  emptySpriteFrameData,
  spriteFrameDataHasContent,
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
import { setSheetMasks, updateDrawnShape, updateWindowShape } from './windowShape';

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

function applySheet(ctx: PetContext, data: SpriteFrameData, masks: () => Map<string, CellMask>): void {
  ctx.sheet = spriteSheetFromFrameData(data, ctx.frame.rows);
  setSheetMasks(ctx, masks);
  applySpriteGeometry(ctx);
  updateWindowShape(ctx);
}

export function applySpriteFrameData(ctx: PetContext, data: SpriteFrameData): void {
  applySheet(ctx, data, noMasks);
}

// Used when the configured grid changes: only frame 0 of row 0, no offsets.
export function resetSpriteFrames(ctx: PetContext): void {
  ctx.sheet = emptySpriteFrameData(ctx.frame);
  setSheetMasks(ctx, noMasks);
}

export function clearSpriteSheet(ctx: PetContext): void {
  ctx.state.spriteSrc = null;
  ctx.render.setSpriteBackgroundImage(ctx.elements.sprite, 'none');
  applySheet(ctx, emptySpriteFrameData(ctx.frame), noMasks);
}

// Detects a sheet's frames; the drawn area of each frame (for the window
// shape) is worked out from the same pixels when the shape first needs it.
async function detectSheet(
  ctx: PetContext,
  source: string,
): Promise<{ data: SpriteFrameData; masks: () => Map<string, CellMask> }> {
  const geometry = { ...ctx.frame };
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
    const { data, masks } = await detectSheet(ctx, source);
    if (!spriteFrameDataHasContent(data)) throw new Error(`Spritesheet has no visible frames: ${source}`);
    ctx.state.spriteSrc = source;
    ctx.render.setSpriteBackgroundImage(ctx.elements.sprite, cssUrl(source));
    applySheet(ctx, data, masks);
  } catch (error) {
    ctx.env.log.warn('sprite sheet failed; falling back to default:', error);
    await loadFallbackSpriteSheet(ctx);
  }
}

export async function loadFallbackSpriteSheet(ctx: PetContext): Promise<void> {
  ctx.state.spriteSrc = DEFAULT_SPRITE_SRC;
  ctx.render.setSpriteBackgroundImage(ctx.elements.sprite, cssUrl(DEFAULT_SPRITE_SRC));
  try {
    const { data, masks } = await detectSheet(ctx, DEFAULT_SPRITE_SRC);
    if (spriteFrameDataHasContent(data)) {
      applySheet(ctx, data, masks);
      return;
    }
  } catch (error) {
    ctx.env.log.warn('default sprite fallback detection failed:', error);
  }
  applySheet(ctx, emptySpriteFrameData(ctx.frame), noMasks);
}
