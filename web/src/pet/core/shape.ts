// The pet window's shape: which parts of the window take the pointer and
// which are drawn at all. On X11 clicks do not pass through transparent
// pixels, so the window's input shape covers only the sprite box and the
// interactive overlays; a desktop without a compositing manager cannot blend
// a transparent window, so its visible shape follows the sprite's own pixels
// (a coarse mask of the frame being shown) and the overlays.

import type { RgbaPixels } from '../../shared/spritesheet';
import type { LayoutRecord, Rect } from './layout';

// The mask works on square blocks of this many cell pixels, and a block is
// drawn when any pixel in it is more than faintly opaque.
export const MASK_BLOCK = 4;
const MASK_ALPHA = 24;

// A frame's drawn area in cell pixels, as rectangles.
export type CellMask = readonly Rect[];

// The drawn blocks of one cell, merged into horizontal spans and then into
// rectangles over consecutive block rows with the same spans.
export function cellMask(image: RgbaPixels, left: number, top: number, width: number, height: number): CellMask {
  const stride = image.width * 4;
  const data = image.data;
  const right = Math.min(left + width, image.width);
  const bottom = Math.min(top + height, image.height);
  const columns = Math.ceil((right - left) / MASK_BLOCK);
  const rects: Rect[] = [];
  let open: Rect[] = [];
  for (let by = top; by < bottom; by += MASK_BLOCK) {
    const rowBottom = Math.min(by + MASK_BLOCK, bottom);
    const drawn = new Array<boolean>(columns).fill(false);
    for (let y = by; y < rowBottom; y += 1) {
      let index = y * stride + left * 4 + 3;
      for (let x = left; x < right; x += 1, index += 4) {
        if (data[index] > MASK_ALPHA) drawn[Math.floor((x - left) / MASK_BLOCK)] = true;
      }
    }
    const spans: Rect[] = [];
    for (let column = 0; column < columns; column += 1) {
      if (!drawn[column]) continue;
      let end = column;
      while (end + 1 < columns && drawn[end + 1]) end += 1;
      const x = column * MASK_BLOCK;
      spans.push({ x, y: by - top, width: Math.min((end + 1) * MASK_BLOCK, right - left) - x, height: rowBottom - by });
      column = end;
    }
    // A span that continues one of the previous row's rectangles exactly
    // grows it; the others close.
    const next: Rect[] = [];
    for (const span of spans) {
      const same = open.find((rect) => rect.x === span.x && rect.width === span.width);
      if (same) {
        same.height += span.height;
        next.push(same);
      } else {
        next.push(span);
      }
    }
    for (const rect of open) if (!next.includes(rect)) rects.push(rect);
    open = next;
  }
  rects.push(...open);
  return rects;
}

export interface SpritePose {
  // Cell pixels to points.
  scale: number;
  // The sprite box in points.
  boxWidth: number;
  boxHeight: number;
  // The downward shift (and bottom clip) in points.
  footOffset: number;
  // Horizontal mirror (+1 or -1) and rotation in degrees, about the box's
  // centre.
  mirror: number;
  rotation: number;
}

// The mask of the shown frame in sprite-box points, posed the way the
// stylesheet draws the sprite: clipped at the bottom by the foot offset,
// turned, mirrored, then moved down by the foot offset.
export function posedMask(mask: CellMask, pose: SpritePose): Rect[] {
  const { scale, boxWidth, boxHeight, footOffset } = pose;
  const clipBottom = boxHeight - footOffset;
  const cx = boxWidth / 2;
  const cy = boxHeight / 2;
  const angle = (pose.rotation * Math.PI) / 180;
  const cos = Math.round(Math.cos(angle) * 1e6) / 1e6;
  const sin = Math.round(Math.sin(angle) * 1e6) / 1e6;
  const out: Rect[] = [];
  for (const rect of mask) {
    const top = rect.y * scale;
    const bottom = Math.min((rect.y + rect.height) * scale, clipBottom);
    if (bottom <= top) continue;
    const x1 = rect.x * scale;
    const x2 = (rect.x + rect.width) * scale;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const [px, py] of [
      [x1, top],
      [x2, top],
      [x1, bottom],
      [x2, bottom],
    ]) {
      const dx = px - cx;
      const dy = py - cy;
      const rx = (dx * cos - dy * sin) * pose.mirror;
      const ry = dx * sin + dy * cos + footOffset;
      minX = Math.min(minX, rx);
      maxX = Math.max(maxX, rx);
      minY = Math.min(minY, ry);
      maxY = Math.max(maxY, ry);
    }
    out.push({ x: cx + minX, y: cy + minY, width: maxX - minX, height: maxY - minY });
  }
  return out;
}

export interface WindowShapeRects {
  input: Rect[];
  visible: Rect[];
}

function rounded(rect: Rect): Rect {
  const x = Math.floor(rect.x);
  const y = Math.floor(rect.y);
  return { x, y, width: Math.ceil(rect.x + rect.width) - x, height: Math.ceil(rect.y + rect.height) - y };
}

// The whole device pixels (`pixelRatio` to a point across) a drawn
// rectangle covers at least half: a pixel it covers less is drawn mostly
// transparent, which shows dark without a compositor. At a ratio of 2 a
// pixel is half a point, and a whole point would take in a pixel the page
// drew only a sliver of. Neighbouring bands stay joined.
function inside(rect: Rect, pixelRatio: number): Rect {
  const snap = (value: number) => Math.round(value * pixelRatio) / pixelRatio;
  const x = snap(rect.x);
  const y = snap(rect.y);
  return { x, y, width: Math.max(0, snap(rect.x + rect.width) - x), height: Math.max(0, snap(rect.y + rect.height) - y) };
}

function pushInside(into: Rect[], parts: readonly Rect[], pixelRatio: number): void {
  for (const part of parts) {
    const whole = inside(part, pixelRatio);
    if (whole.width > 0 && whole.height > 0) into.push(whole);
  }
}

// Whether every rectangle of `parts` lies within one of `within`.
export function coveredBy(parts: readonly Rect[], within: readonly Rect[]): boolean {
  return parts.every((part) =>
    within.some(
      (rect) =>
        part.x >= rect.x && part.y >= rect.y && part.x + part.width <= rect.x + rect.width && part.y + part.height <= rect.y + rect.height,
    ),
  );
}

// The area two sets of rectangles share, as rectangles.
export function intersectRects(a: readonly Rect[], b: readonly Rect[]): Rect[] {
  const shared: Rect[] = [];
  for (const one of a) {
    for (const other of b) {
      const x = Math.max(one.x, other.x);
      const y = Math.max(one.y, other.y);
      const right = Math.min(one.x + one.width, other.x + other.width);
      const bottom = Math.min(one.y + one.height, other.y + other.height);
      if (right > x && bottom > y) shared.push({ x, y, width: right - x, height: bottom - y });
    }
  }
  return shared;
}

// How the bubble is drawn around its box: the corner radius, and (outside
// composer mode) the tail: its half-width, its length and, beside the sprite,
// its distance from the bubble's top.
export interface BubbleOutline {
  radius: number;
  tail: { halfWidth: number; length: number; offset: number } | null;
  // The composer: a field and, at its right end, a button this wide, `gap`
  // apart, each with the corner radius, and nothing drawn between them.
  button?: { width: number; gap: number };
  // How far the drawn bubble reaches below its laid-out box (the room its
  // progress bar adds while it counts down).
  extraBottom?: number;
}

const VORTEX_DRAWN_DIAMETER = 190 * 1.12;

// A rounded corner is followed in steps of about this many points.
const CORNER_STEP = 3;

// A rounded rectangle as horizontal bands: a few narrowing bands at the top
// and at the bottom, and the full width between them.
export function roundedRectBands(rect: Rect, radius: number): Rect[] {
  const r = Math.max(0, Math.min(radius, rect.width / 2, rect.height / 2));
  if (r < 1) return [rect];
  const steps = Math.max(2, Math.ceil(r / CORNER_STEP));
  const step = r / steps;
  const bands: Rect[] = [];
  for (let i = 0; i < steps; i += 1) {
    // The inset at the band's outer edge, so no corner pixel outside the
    // curve is drawn.
    const dy = r - i * step;
    const inset = r - Math.sqrt(Math.max(0, r * r - dy * dy));
    const width = rect.width - 2 * inset;
    bands.push({ x: rect.x + inset, y: rect.y + i * step, width, height: step });
    bands.push({ x: rect.x + inset, y: rect.y + rect.height - (i + 1) * step, width, height: step });
  }
  bands.push({ x: rect.x, y: rect.y + r, width: rect.width, height: rect.height - 2 * r });
  return bands;
}

// The bubble as drawn: its rounded box and its tail on the side that faces
// the sprite.
export function bubbleShape(rect: Rect, side: LayoutRecord['bubbleSide'], outline: BubbleOutline): Rect[] {
  if (outline.button) {
    const { width, gap } = outline.button;
    const field = { ...rect, width: Math.max(0, rect.width - width - gap) };
    const button = { ...rect, x: rect.x + rect.width - width, width: Math.min(width, rect.width) };
    return [...roundedRectBands(field, outline.radius), ...roundedRectBands(button, outline.radius)];
  }
  const parts = roundedRectBands(rect, outline.radius);
  const tail = outline.tail;
  if (!tail) return parts;
  const centreX = rect.x + rect.width / 2;
  // The tail narrows from its base at the bubble to its tip: steps of about
  // two points, each as wide as the triangle at the step's tip end.
  const steps = Math.max(1, Math.ceil(tail.length / 2));
  const step = tail.length / steps;
  for (let i = 0; i < steps; i += 1) {
    // A point and a half in from each edge, so that no point the slanted
    // edge covers only in part is shown.
    const half = tail.halfWidth * (1 - ((i + 1) * step) / tail.length) - 1.5;
    if (half <= 0) continue;
    switch (side) {
      case 'top':
        parts.push({ x: centreX - half, y: rect.y + rect.height + i * step, width: 2 * half, height: step });
        break;
      case 'bottom':
        parts.push({ x: centreX - half, y: rect.y - (i + 1) * step, width: 2 * half, height: step });
        break;
      case 'right':
        parts.push({ x: rect.x - (i + 1) * step, y: rect.y + tail.offset + tail.halfWidth - half, width: step, height: 2 * half });
        break;
      case 'left':
        parts.push({ x: rect.x + rect.width + i * step, y: rect.y + tail.offset + tail.halfWidth - half, width: step, height: 2 * half });
        break;
      default: {
        const unknownSide: never = side;
        throw new Error(`unknown bubble side ${String(unknownSide)}`);
      }
    }
  }
  return parts;
}

// How a game piece is drawn: the frozen field of a field game not at all
// (only what lies on it), a platform as its rounded bar without the room
// left for its glow, a token as a disc, the scoreboard and the hold meter
// as rounded boxes.
export function gamePieceShape(part: string | undefined, rect: Rect): Rect[] {
  switch (part) {
    case 'play-bounds':
      return [];
    case 'play-platform': {
      const bar = { x: rect.x, y: rect.y + 8, width: rect.width, height: Math.max(0, rect.height - 16) };
      return roundedRectBands(bar, bar.height / 2);
    }
    case 'play-collectible':
      return roundedRectBands(rect, Math.min(rect.width, rect.height) / 2);
    case 'play-scoreboard':
      return roundedRectBands(rect, 16);
    case 'play-hold-meter':
      return roundedRectBands(rect, 14);
    default:
      return [rect];
  }
}

// The chat indicator is a round button, the history a panel with corners of
// this radius.
const CHAT_HISTORY_RADIUS = 18;

// The window's shape for a layout. The pointer lands on the sprite box and
// the interactive overlays (bubble, chat indicator and history); everything
// the layout holds is drawn, the sprite by its posed mask when one is known
// and the bubble by its outline when given. In window points: the input
// part in whole points, the drawn part in the whole device pixels
// (`pixelRatio` to a point across) drawn at least half.
export function windowShape(
  layout: LayoutRecord,
  spriteMask: readonly Rect[] | null,
  bubble: BubbleOutline | null = null,
  pixelRatio = 1,
): WindowShapeRects {
  const input: Rect[] = [];
  const visible: Rect[] = [];
  for (const piece of layout.pieces) {
    const rect = { x: piece.x, y: piece.y, width: piece.width, height: piece.height };
    switch (piece.kind) {
      case 'sprite':
        input.push(rounded(rect));
        if (spriteMask) {
          pushInside(visible, spriteMask.map((part) => ({ ...part, x: part.x + layout.palX, y: part.y + layout.palY })), pixelRatio);
        } else {
          pushInside(visible, [rect], pixelRatio);
        }
        break;
      case 'bubble': {
        const drawn = { ...rect, height: rect.height + (bubble?.extraBottom ?? 0) };
        input.push(rounded(drawn));
        pushInside(visible, bubble ? bubbleShape(drawn, layout.bubbleSide, bubble) : [drawn], pixelRatio);
        break;
      }
      case 'chat-indicator':
        input.push(rounded(rect));
        pushInside(visible, roundedRectBands(rect, Math.min(rect.width, rect.height) / 2), pixelRatio);
        break;
      case 'chat-history':
        input.push(rounded(rect));
        pushInside(visible, roundedRectBands(rect, CHAT_HISTORY_RADIUS), pixelRatio);
        break;
      case 'teleport': {
        // The vortex is a disc of 190 points in the middle of its square,
        // drawn up to 1.12 times that size while it is bright.
        const side = Math.min(rect.width, rect.height, VORTEX_DRAWN_DIAMETER);
        const disc = { x: rect.x + (rect.width - side) / 2, y: rect.y + (rect.height - side) / 2, width: side, height: side };
        pushInside(visible, roundedRectBands(disc, side / 2), pixelRatio);
        break;
      }
      case 'game':
        // Game pieces take no clicks: over a field game spanning the work
        // area, a click beside the pet reaches the desktop below.
        pushInside(visible, gamePieceShape(piece.part, rect), pixelRatio);
        break;
      default: {
        const unknownKind: never = piece.kind;
        throw new Error(`unknown layout piece ${String(unknownKind)}`);
      }
    }
  }
  return { input, visible };
}

// The masks of every detected frame of a sheet (and of the first cell, which
// is drawn when nothing was detected), keyed by "row:column".
export function frameMasks(
  image: RgbaPixels,
  geometry: { width: number; height: number },
  framesByRow: readonly (readonly number[])[],
): Map<string, CellMask> {
  const masks = new Map<string, CellMask>();
  const width = Math.floor(geometry.width);
  const height = Math.floor(geometry.height);
  const add = (row: number, column: number) => {
    const key = `${row}:${column}`;
    const left = Math.floor(column * geometry.width);
    const top = Math.floor(row * geometry.height);
    if (masks.has(key) || left + width > image.width || top + height > image.height) return;
    masks.set(key, cellMask(image, left, top, width, height));
  };
  add(0, 0);
  framesByRow.forEach((frames, row) => frames.forEach((column) => add(row, column)));
  return masks;
}
