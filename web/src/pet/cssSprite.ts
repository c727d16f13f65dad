// The sprite as the page draws it with its own styles: the box size, the
// background grid of the loaded sheet, the cell and pose of the frame, and
// the foot offset of its row. The style writer passes over a value that
// has not changed, so a frame that stays costs no restyle.

import type { PetContext } from './context';
import { spriteFootOffsetY as footOffsetForRow, spriteTransform } from './core/sprite';
import { px } from './core/tables';
import { palHeight, palWidth, renderedScale } from './geometry';

// The foot offset of a row in points.
export function spriteFootOffsetY(ctx: PetContext, row: number): number {
  return footOffsetForRow(ctx.sheet, row, ctx.frame.height, renderedScale(ctx));
}

export function setSpriteFootOffset(ctx: PetContext, row: number): void {
  ctx.render.setRootStyleProperty('--sprite-foot-offset-y', px(spriteFootOffsetY(ctx, row)));
}

// Writes the sprite's cell and pose to the page's styles.
export function writeCssSprite(ctx: PetContext): void {
  const { row, column, mirror, rotation } = ctx.spriteFrame;
  setSpriteFootOffset(ctx, row);
  ctx.render.setSpriteBackgroundPosition(ctx.elements.sprite, `${px(-column * palWidth(ctx))} ${px(-row * palHeight(ctx))}`);
  ctx.render.setSpriteTransform(ctx.elements.sprite, spriteTransform(mirror, rotation));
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
