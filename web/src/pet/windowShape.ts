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
  // The bubble's look as the stylesheet draws it at the bubble scale s:
  // corners of 18 s (8 in composer mode, which has no tail), a tail 10 s
  // to each side of its middle, 13 s long, 34 s below the top beside the
  // sprite, and 10 s more room at the bottom for the progress bar.
  const s = ctx.layout.bubbleScale;
  const counting = ctx.state.bubbleAutoHideDurationMs > 0;
  const bubble = ctx.state.aiChat.active
    ? { radius: 8, tail: null }
    : {
        radius: 18 * s,
        tail: { halfWidth: 10 * s, length: 13 * s, offset: 34 * s },
        extraBottom: counting ? 10 * s : 0,
      };
  const shape = windowShape(layout, mask, bubble);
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
