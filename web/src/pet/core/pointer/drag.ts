// The drag model: one drag at a time, fed by the page's own pointer events
// and by the global mouse events of the native listener, whichever reports a
// press first; the other report of the same press is a no-op, except that
// the page's report gives a drag the global one began its pressed point and
// its pointer. Moves without movement are WebKit's and are left out. A drag
// keeps the grabbed point of the sprite under the pointer, with the sprite
// box inside the work area; a press and release that never strayed more
// than 5 points is a click. The wheel resizes the pet while it is held, around the
// grabbed point. Everything here is pure: the page passes in the clock, the
// world and the sprite size.

import { clamp } from '../../../shared/config';
import { stopCarriedMove } from '../place';
import type { PetState } from '../state';
import type { Point, World } from '../world';
import { setAction, type RoamState } from '../roam/roam';

export const POINTER_TRACKING = Object.freeze({ hitSlop: 4 });
// A drag becomes a move (no longer a click) beyond this distance from its start.
export const DRAG_CLICK_DISTANCE = 5;
// The size is saved this long after the last wheel step.
export const AVATAR_SIZE_PERSIST_DELAY_MS = 220;
// A page context menu this soon after a global right press on the pet is
// the same click reported twice.
export const RIGHT_CLICK_ECHO_MS = 220;
export const MIN_SIZE_STEP = 0.01;

export type DragSource = 'local' | 'global';

export interface DragRecord {
  grabX: number;
  grabY: number;
  startX: number;
  startY: number;
  lastX: number;
  lastY: number;
  lastAt: number;
  startedAt: number;
  velocityX: number;
  velocityY: number;
  moved: boolean;
  source: DragSource;
  pointerId: number | null;
}

export type DragState = RoamState & Pick<PetState, 'dragging' | 'lastPointer' | 'teleport' | 'carried'>;

// Where a drag may take the pet: the world and the sprite box's size.
export interface DragBounds {
  world: World;
  width: number;
  height: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The drag record, when a drag runs.
export function readDrag(state: Pick<PetState, 'dragging'>): DragRecord | null {
  return (state.dragging as DragRecord | null) ?? null;
}

function validPoint(point: Point | null | undefined): point is Point {
  return !!point && Number.isFinite(point.x) && Number.isFinite(point.y);
}

// True when the point lies on the sprite box or within the slop around it.
export function isPointInsidePal(point: Point | null | undefined, pal: Box): boolean {
  if (!validPoint(point)) return false;
  const slop = POINTER_TRACKING.hitSlop;
  return (
    point.x >= pal.x - slop &&
    point.x <= pal.x + pal.width + slop &&
    point.y >= pal.y - slop &&
    point.y <= pal.y + pal.height + slop
  );
}

function rememberPointer(state: DragState, point: Point): void {
  state.lastPointer = { screenX: point.x, screenY: point.y, x: point.x, y: point.y };
}

// WebKit also sends pointer moves of its own, with no movement, when it
// refreshes the hover state after the page changed under the pointer; they
// repeat a pointer position it saw earlier, in window points taken from
// where the window stood then. While the pet is dragged its window moves
// under the pointer at every step, so such a move would put the pet back
// where the pointer once was. A real move of a drag always has movement.
export function isStaleDragMove(state: Pick<PetState, 'dragging'>, event: { movementX: number; movementY: number }): boolean {
  return state.dragging !== null && event.movementX === 0 && event.movementY === 0;
}

// Starts a drag at a screen point, from where a carried move has brought
// the pet (the move ends). False when there is no point, a drag already
// runs (the same press reported the other way) or a teleport runs.
export function beginDrag(
  state: DragState,
  point: Point | null | undefined,
  options: { source: DragSource; pointerId?: number | null },
  now: number,
): boolean {
  if (!validPoint(point) || state.dragging || state.teleport) return false;
  stopCarriedMove(state, now);
  rememberPointer(state, point);
  const record: DragRecord = {
    grabX: point.x - state.x,
    grabY: point.y - state.y,
    startX: point.x,
    startY: point.y,
    lastX: point.x,
    lastY: point.y,
    lastAt: now,
    startedAt: now,
    velocityX: 0,
    velocityY: 0,
    moved: false,
    source: options.source,
    pointerId: options.pointerId ?? null,
  };
  state.dragging = record as unknown as Record<string, unknown>;
  setAction(state, 'waiting');
  return true;
}

// The page's report of the press that a global report already started the
// drag with. The global report only has the cursor as asked for after the
// press, and a quick drag may have taken it on by then; the page's report
// holds the pressed point. The grab is taken again from that point and the
// pet's place when the drag began, and the pet follows the last sample with
// it. False when no global drag runs or the point is missing.
export function adoptLocalPress(
  state: DragState,
  point: Point | null | undefined,
  pointerId: number | null,
  bounds: DragBounds,
): boolean {
  const drag = readDrag(state);
  if (!drag || drag.source !== 'global' || !validPoint(point)) return false;
  const palX = drag.startX - drag.grabX;
  const palY = drag.startY - drag.grabY;
  drag.grabX = point.x - palX;
  drag.grabY = point.y - palY;
  drag.startX = point.x;
  drag.startY = point.y;
  drag.source = 'local';
  drag.pointerId = pointerId;
  drag.moved = Math.hypot(drag.lastX - point.x, drag.lastY - point.y) > DRAG_CLICK_DISTANCE;
  placeAtPointer(state, drag, { x: drag.lastX, y: drag.lastY }, bounds);
  return true;
}

function placeAtPointer(state: DragState, drag: DragRecord, point: Point, { world, width, height }: DragBounds): void {
  state.x = clamp(point.x - drag.grabX, world.left, world.right - width);
  state.y = clamp(point.y - drag.grabY, world.top, world.bottom - height);
}

// One sample of a running drag: the pet follows with the grabbed point under
// the pointer, its box kept inside the world. False when nothing happened.
export function updateDrag(state: DragState, point: Point | null | undefined, now: number, bounds: DragBounds): boolean {
  const drag = readDrag(state);
  if (!drag || !validPoint(point)) return false;
  rememberPointer(state, point);
  const dt = Math.max(0.001, (now - drag.lastAt) / 1000);
  if (Math.hypot(point.x - drag.startX, point.y - drag.startY) > DRAG_CLICK_DISTANCE) drag.moved = true;
  drag.velocityX = (point.x - drag.lastX) / dt;
  drag.velocityY = (point.y - drag.lastY) / dt;
  drag.lastX = point.x;
  drag.lastY = point.y;
  drag.lastAt = now;
  placeAtPointer(state, drag, point, bounds);
  return true;
}

export interface DragEnd {
  click: boolean;
  velocityX: number;
  velocityY: number;
  pointerId: number | null;
}

// Ends the drag, taking the point (when given) as its last sample. Null when
// no drag ran.
export function finishDrag(state: DragState, point: Point | null | undefined, now: number, bounds: DragBounds): DragEnd | null {
  const drag = readDrag(state);
  if (!drag) return null;
  if (validPoint(point)) updateDrag(state, point, now, bounds);
  const finite = (value: number) => (Number.isFinite(value) ? value : 0);
  state.dragging = null;
  return {
    click: !drag.moved,
    velocityX: finite(drag.velocityX),
    velocityY: finite(drag.velocityY),
    pointerId: drag.pointerId,
  };
}

// The avatar size one wheel event asks for, or null when it would not change
// (already at the bound, or a wheel turned only sideways). One step per
// event whatever the delta's size. A wheel turned up, away from the user,
// reports a negative delta on X11 and enlarges the pet, as the guide says
// ("up to enlarge, down to shrink").
export function wheelResizeTarget(
  current: number,
  deltaY: number,
  limits: { step: number; min: number; max: number },
): number | null {
  const step = Math.max(MIN_SIZE_STEP, Number.isFinite(limits.step) ? limits.step : 0);
  if (!(deltaY !== 0) || !Number.isFinite(deltaY)) return null;
  const direction = deltaY < 0 ? 1 : -1;
  const high = Math.max(limits.min, limits.max);
  // Rounded so that steps of 0.05 save 0.95, not 0.9500000000000002.
  const next = clamp(Math.round((current + direction * step) * 1e6) / 1e6, limits.min, high);
  return Math.abs(next - current) < 0.0001 ? null : next;
}

// Where the pet stands after its box changed from `before` to `after` during
// a drag: the grabbed point stays under the pointer (the drag's grab offset
// follows), or, without a pointer, the bottom centre stays where it was.
export function resizeAroundPointer(
  state: DragState,
  before: { width: number; height: number },
  after: { width: number; height: number },
  pointer: Point | null | undefined,
): void {
  if (!validPoint(pointer)) {
    state.x += (before.width - after.width) / 2;
    state.y += before.height - after.height;
    return;
  }
  const ratioX = before.width > 0 ? (pointer.x - state.x) / before.width : 0.5;
  const ratioY = before.height > 0 ? (pointer.y - state.y) / before.height : 0.5;
  state.x = pointer.x - ratioX * after.width;
  state.y = pointer.y - ratioY * after.height;
  const drag = readDrag(state);
  if (drag) {
    drag.grabX = pointer.x - state.x;
    drag.grabY = pointer.y - state.y;
  }
}
