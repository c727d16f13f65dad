// Keeps the pet window's shape in step with what the page shows. The input
// part (what takes the pointer) follows the layout; the drawn part follows
// the layout and the sprite frame, and is worked out and sent only while the
// shell uses it (no compositor). Each part is sent only when it differs from
// the last one sent.

import type { WindowShapeAnswer } from '../shared/bridge';
import type { PetContext } from './context';
import { posedMask, windowShape, type BubbleOutline, type CellMask } from './core/shape';
import { spriteFootOffsetY } from './core/sprite';
import { palHeight, palWidth, renderedScale } from './geometry';

// The drawn area of each frame of the sheet shown now. Only the drawn shape
// (no compositor) uses it: while the shell does not draw to the shape, the
// work waits until the shape needs it, or, when its pixels are at hand, until
// start-up settles (it takes tens of milliseconds for a large sheet, which
// would hold back the pet's first frame). A sheet whose frames were known
// without reading its pixels loads them again for it.
export type SheetMasks = () => Map<string, CellMask> | Promise<Map<string, CellMask>>;

interface WaitingMasks {
  masks: SheetMasks;
  // Whether working them out loads the sheet again.
  loads: boolean;
}

const waitingMasks = new WeakMap<PetContext, WaitingMasks>();
// The sheet whose masks are awaited from a load; a newer sheet makes the
// answer stale.
const awaitedMasks = new WeakMap<PetContext, object>();

export function setSheetMasks(ctx: PetContext, masks: SheetMasks, { loads = false }: { loads?: boolean } = {}): void {
  awaitedMasks.delete(ctx);
  ctx.sheetMasks = new Map();
  waitingMasks.set(ctx, { masks, loads });
  if (ctx.shapeDrawn) settleSheetMasks(ctx, { load: true });
}

// Works out the masks left waiting, if any (and lets the pixels they hold
// go); masks that load the sheet again only with `load`. Masks that come
// later send the drawn shape again.
export function settleSheetMasks(ctx: PetContext, { load = false }: { load?: boolean } = {}): void {
  const waiting = waitingMasks.get(ctx);
  if (!waiting || (waiting.loads && !load)) return;
  waitingMasks.delete(ctx);
  const result = waiting.masks();
  if (!(result instanceof Promise)) {
    ctx.sheetMasks = result;
    return;
  }
  const token = {};
  awaitedMasks.set(ctx, token);
  result.then(
    (masks) => {
      if (awaitedMasks.get(ctx) !== token) return;
      awaitedMasks.delete(ctx);
      ctx.sheetMasks = masks;
      updateDrawnShape(ctx);
    },
    (error: unknown) => {
      if (awaitedMasks.get(ctx) === token) awaitedMasks.delete(ctx);
      ctx.env.log.debug('Sprite frame masks unavailable:', error);
    },
  );
}

// The drawn area of the sprite frame shown now, in sprite-box points; null
// when the sheet's masks are unknown (the whole box is drawn).
function spriteMask(ctx: PetContext) {
  settleSheetMasks(ctx, { load: true });
  const frame = ctx.spriteFrame;
  const cellMask = ctx.sheetMasks.get(`${frame.row}:${frame.column}`);
  if (!cellMask) return null;
  const scale = renderedScale(ctx);
  return posedMask(cellMask, {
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
function bubbleOutline(ctx: PetContext): BubbleOutline {
  const s = ctx.layout.bubbleScale;
  const counting = ctx.state.bubbleAutoHideDurationMs > 0;
  return ctx.state.aiChat.active
    ? { radius: 8, tail: null }
    : {
        radius: 18 * s,
        tail: { halfWidth: 10 * s, length: 13 * s, offset: 34 * s },
        extraBottom: counting ? 10 * s : 0,
      };
}

export function updateWindowShape(ctx: PetContext): void {
  const layout = ctx.appliedLayout;
  if (!layout) return;
  const drawn = ctx.shapeDrawn;
  const shape = windowShape(layout, drawn ? spriteMask(ctx) : null, bubbleOutline(ctx));
  const inputKey = JSON.stringify(shape.input);
  const visibleKey = drawn ? JSON.stringify(shape.visible) : ctx.shapeKey.visible;
  const message: { input?: typeof shape.input; visible?: typeof shape.visible } = {};
  if (inputKey !== ctx.shapeKey.input) message.input = shape.input;
  if (visibleKey !== ctx.shapeKey.visible) message.visible = shape.visible;
  if (!message.input && !message.visible) return;
  ctx.shapeKey = { input: inputKey, visible: visibleKey };
  ctx.env.bridge.setWindowShape(message).then(
    (answer) => noteWindowShapeAnswer(ctx, answer),
    (error: unknown) => {
      ctx.env.log.debug('Window shape skipped:', error);
      // Send it all again with the next change.
      ctx.shapeKey = { input: '', visible: '' };
    },
  );
}

// The sprite shows another frame: only the drawn part can change.
export function updateDrawnShape(ctx: PetContext): void {
  if (ctx.shapeDrawn) updateWindowShape(ctx);
}

// The shell said whether it uses the drawn part (in the answer to a shape
// or when a compositor came or went). When it starts using it, the part
// the page last sent may be out of date: it is sent again now.
export function noteWindowShapeAnswer(ctx: PetContext, answer: WindowShapeAnswer | null): void {
  if (!answer || answer.drawn === ctx.shapeDrawn) return;
  ctx.shapeDrawn = answer.drawn;
  if (!answer.drawn) return;
  ctx.shapeKey = { ...ctx.shapeKey, visible: '' };
  updateWindowShape(ctx);
}
