// Keeps the pet window's shape in step with what the page shows: after every
// layout and whenever the drawn sprite frame changes. The shape is sent only
// when it differs from the last one sent.

import type { PetContext } from './context';
import { posedMask, windowShape } from './core/shape';
import { spriteFootOffsetY } from './core/sprite';
import { palHeight, palWidth, renderedScale } from './geometry';

export function updateWindowShape(ctx: PetContext): void {
  const layout = ctx.appliedLayout;
  if (!layout) return;
  const frame = ctx.spriteFrame;
  const cellMask = ctx.sheetMasks.get(`${frame.row}:${frame.column}`);
  let mask = null;
  if (cellMask) {
    const scale = renderedScale(ctx);
    mask = posedMask(cellMask, {
      scale,
      boxWidth: palWidth(ctx),
      boxHeight: palHeight(ctx),
      footOffset: spriteFootOffsetY(ctx.sheet, frame.row, ctx.frame.height, scale),
      mirror: frame.mirror,
      rotation: frame.rotation,
    });
  }
  const shape = windowShape(layout, mask);
  // Only the parts that changed are sent: a new sprite frame changes the
  // visible part alone.
  const inputKey = JSON.stringify(shape.input);
  const visibleKey = JSON.stringify(shape.visible);
  const message: { input?: typeof shape.input; visible?: typeof shape.visible } = {};
  if (inputKey !== ctx.shapeKey.input) message.input = shape.input;
  if (visibleKey !== ctx.shapeKey.visible) message.visible = shape.visible;
  if (!message.input && !message.visible) return;
  ctx.shapeKey = { input: inputKey, visible: visibleKey };
  ctx.env.bridge.setWindowShape(message).catch((error: unknown) => {
    ctx.env.log.debug('Window shape skipped:', error);
    // Send it all again with the next change.
    ctx.shapeKey = { input: '', visible: '' };
  });
}
