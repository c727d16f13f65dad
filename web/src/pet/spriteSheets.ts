// Loading a spritesheet: its frames detected, or taken from an earlier
// detection of the same bytes, the drawn area of each frame for the window
// shape, and the fallback sheet when one fails or shows nothing.

import { cssUrl } from '../shared/avatar';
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
import { spriteSheetFromFrameData } from './core/sprite';
import { applySpriteGeometry } from './cssSprite';
import { syncNativeSprite } from './shellDrawnSprite';
import { setSheetMasks, updateWindowShape, type SheetMasks } from './windowShape';

// Tried when the active avatar's sheet fails.
export const DEFAULT_SPRITE_SRC = './assets/spritesheet.webp';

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
