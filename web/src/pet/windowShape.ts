// Keeps the pet window's shape in step with what the page shows. The input
// part (what takes the pointer) follows the layout; the drawn part follows
// the layout and the sprite frame, and is worked out and sent only while the
// shell uses it (no compositor). Each part is sent only when it differs from
// the last one sent.
//
// The drawn part never shows a pixel the page has not painted (without a
// compositor it would be black): while the stage is hidden it holds none of
// the page's pieces, a part that grows takes only what it shares with the
// last one at once and the rest two painted frames later, and while the
// shell draws the sprite the shell adds the sprite's pixels itself.

import type { WindowShapeAnswer } from '../shared/bridge';
import type { PetContext } from './context';
import { coveredBy, intersectRects, posedMask, windowShape, type BubbleOutline, type CellMask } from './core/shape';
import type { LayoutRecord, Rect } from './core/layout';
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

// The root class the stylesheet reads while the window is shaped to what it
// draws (no compositor): nothing half-transparent, nothing fading.
export const SHAPE_DRAWN_CLASS = 'is-shape-drawn';

interface DrawnShapeState {
  // The page's part of the drawn shape that the page has painted for two
  // frames at least, which may be shown at once.
  painted: Rect[];
  // A part that grew waits for two painted frames.
  growing: boolean;
  drawnByShell: () => boolean;
  watching: boolean;
  stageShown: boolean;
}

const drawnShapes = new WeakMap<PetContext, DrawnShapeState>();

function drawnShapeState(ctx: PetContext): DrawnShapeState {
  let state = drawnShapes.get(ctx);
  if (!state) {
    state = { painted: [], growing: false, drawnByShell: () => false, watching: false, stageShown: stageShown(ctx) };
    drawnShapes.set(ctx, state);
  }
  return state;
}

// Whether the shell draws the sprite now; its pixels then join the shape in
// the shell, as they are painted.
export function setSpriteDrawnByShell(ctx: PetContext, drawnByShell: () => boolean): void {
  drawnShapeState(ctx).drawnByShell = drawnByShell;
}

// The page paints its stage only once it is ready and while no layout hides it.
function stageShown(ctx: PetContext): boolean {
  const classes = ctx.env.document.body?.classList;
  return !!classes && classes.contains('is-pal-ready') && !classes.contains('is-pal-layouting');
}

// The shape follows the stage being hidden and shown again.
function watchStage(ctx: PetContext, state: DrawnShapeState): void {
  if (state.watching || typeof MutationObserver === 'undefined' || !ctx.env.document.body) return;
  state.watching = true;
  new MutationObserver(() => {
    const shown = stageShown(ctx);
    if (shown === state.stageShown) return;
    state.stageShown = shown;
    updateDrawnShape(ctx);
  }).observe(ctx.env.document.body, { attributes: true, attributeFilter: ['class'] });
}

// The drawn area of the sprite frame shown now, in sprite-box points; null
// when the sheet's masks are unknown (the whole box is drawn); empty while
// the shell draws it.
function spriteMask(ctx: PetContext) {
  if (drawnShapeState(ctx).drawnByShell()) return [];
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
// corners of 18 s (in composer mode a field and a 38-point button 7 points
// apart, each with corners of 8, and no tail), a tail 10 s
// to each side of its middle, 13 s long, 34 s below the top beside the
// sprite, and 10 s more room at the bottom for the progress bar.
function bubbleOutline(ctx: PetContext): BubbleOutline {
  const s = ctx.layout.bubbleScale;
  const counting = ctx.state.bubbleAutoHideDurationMs > 0;
  return ctx.state.aiChat.active
    ? { radius: 8, tail: null, button: { width: 38, gap: 7 } }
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
  const mask = drawn ? spriteMask(ctx) : null;
  const outline = bubbleOutline(ctx);
  const shape = windowShape(layout, mask, outline);
  // Drawn without a compositor, the shape follows the device pixels the page
  // paints (two to a point at a scale of 2).
  const pixelRatio = ctx.env.window?.devicePixelRatio || 1;
  const visible = drawn ? drawnNow(ctx, windowShape(asDrawn(ctx, layout), mask, { ...outline, extraBottom: 0 }, pixelRatio).visible) : shape.visible;
  const inputKey = JSON.stringify(shape.input);
  const visibleKey = drawn ? JSON.stringify(visible) : ctx.shapeKey.visible;
  const message: { input?: typeof shape.input; visible?: typeof shape.visible } = {};
  if (inputKey !== ctx.shapeKey.input) message.input = shape.input;
  if (visibleKey !== ctx.shapeKey.visible) message.visible = visible;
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

// The layout as the page has drawn it, with the overlays at their boxes: a
// bubble's text, the composer or the history list may take less room than
// the layout keeps for them (the bubble's box holds its progress bar), and
// a closing bubble none.
function asDrawn(ctx: PetContext, layout: LayoutRecord): LayoutRecord {
  const { bubble, chatIndicator, chatHistory } = ctx.elements;
  const elementOf: Partial<Record<LayoutRecord['pieces'][number]['kind'], HTMLElement | null>> = {
    bubble,
    'chat-indicator': chatIndicator,
    'chat-history': chatHistory,
  };
  const pieces = layout.pieces.flatMap((piece) => {
    // A teleport's vortex is half-transparent light laid over what lies
    // below; without a compositor it could only be a dark disc, so it is
    // not shown (the pet still shrinks and grows).
    if (piece.kind === 'teleport') return [];
    const element = elementOf[piece.kind];
    if (!element) return [piece];
    // A bubble that is not shown keeps its box (turned small and shifted
    // down, for the fade a compositor would show) and its room in the
    // layout while it would fade, but the page paints nothing of it.
    if (piece.kind === 'bubble' && !element.classList.contains('is-visible')) return [];
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return [];
    return [{ ...piece, x: box.left, y: box.top, width: box.width, height: box.height }];
  });
  return { ...layout, pieces };
}

// The part of the drawn shape that may be shown now: none of the page's
// pieces while its stage is hidden; of a shape that grows, only what it
// shares with the one the shell holds, until the page has painted two
// frames (the rest follows then).
function drawnNow(ctx: PetContext, visible: Rect[]): Rect[] {
  const state = drawnShapeState(ctx);
  watchStage(ctx, state);
  state.stageShown = stageShown(ctx);
  const wanted = state.stageShown ? visible : [];
  if (coveredBy(wanted, state.painted)) {
    if (!state.growing) state.painted = wanted;
    return wanted;
  }
  if (!state.growing) {
    state.growing = true;
    ctx.env.requestFrame(() =>
      ctx.env.requestFrame(() => {
        state.growing = false;
        state.painted = wanted;
        updateDrawnShape(ctx);
      }),
    );
  }
  return intersectRects(wanted, state.painted);
}

// The sprite shows another frame: only the drawn part can change.
export function updateDrawnShape(ctx: PetContext): void {
  if (ctx.shapeDrawn) updateWindowShape(ctx);
}

// The shell said whether it uses the drawn part (in the answer to a shape
// or when a compositor came or went). When it starts using it, the part
// the page last sent may be out of date: it is sent again now.
export function noteWindowShapeAnswer(ctx: PetContext, answer: WindowShapeAnswer | null): void {
  if (!answer) return;
  ctx.env.document.documentElement.classList.toggle(SHAPE_DRAWN_CLASS, answer.drawn);
  if (answer.drawn === ctx.shapeDrawn) return;
  ctx.shapeDrawn = answer.drawn;
  if (!answer.drawn) return;
  ctx.shapeKey = { ...ctx.shapeKey, visible: '' };
  updateWindowShape(ctx);
}
