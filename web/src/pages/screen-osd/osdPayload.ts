// The overlay's reading of a "mirevan-screen-osd-show" payload. The native
// side already cleans the points, but the event can also come from another
// page, so the shape is checked again here: whatever arrives becomes at most
// five numbered markers, an origin and a display time.

import type { ShapeRect } from '../../shared/bridge';
import { toNumber, toText } from '../../shared/config';

export interface OsdMarker {
  n: number;
  x: number;
  y: number;
  label: string;
}

export interface OsdShow {
  points: OsdMarker[];
  originX: number;
  originY: number;
  durationMs: number;
}

export const MAX_MARKERS = 5;
export const DEFAULT_DURATION_MS = 2800;
export const MIN_DURATION_MS = 800;
export const MAX_DURATION_MS = 8000;
export const DEFAULT_LABEL = 'Here';

function member(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)[key]
    : undefined;
}

// Entries whose x and y convert to finite numbers, the first five of them,
// numbered by their requested n (rounded, halves upward) when that is 1..5,
// else by their position among the kept entries.
export function cleanOsdPoints(points: unknown): OsdMarker[] {
  if (!Array.isArray(points)) return [];
  const markers: OsdMarker[] = [];
  for (const entry of points) {
    if (markers.length >= MAX_MARKERS) break;
    const x = toNumber(member(entry, 'x'));
    const y = toNumber(member(entry, 'y'));
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    const requested = Math.floor(toNumber(member(entry, 'n')) + 0.5);
    const n = Number.isFinite(requested) && requested >= 1 && requested <= MAX_MARKERS ? requested : markers.length + 1;
    const label = toText(member(entry, 'label')).trim() || DEFAULT_LABEL;
    markers.push({ n, x, y, label });
  }
  return markers;
}

// The window's edge in desktop coordinates; 0 when it is not a finite number.
export function osdOrigin(value: unknown): number {
  const number = toNumber(value);
  return Number.isFinite(number) ? number : 0;
}

// The display time: a finite number clamped to 800..8000 ms (null counts as
// 0), anything else the default.
export function osdDurationMs(value: unknown): number {
  const number = toNumber(value);
  if (!Number.isFinite(number)) return DEFAULT_DURATION_MS;
  return Math.min(Math.max(number, MIN_DURATION_MS), MAX_DURATION_MS);
}

export function readOsdPayload(payload: unknown): OsdShow {
  return {
    points: cleanOsdPoints(member(payload, 'points')),
    originX: osdOrigin(member(payload, 'originX')),
    originY: osdOrigin(member(payload, 'originY')),
    durationMs: osdDurationMs(member(payload, 'durationMs')),
  };
}

// A marker's identity: its number and its position to the whole pixel. Two
// markers that share both get an occurrence suffix, so the keys stay unique.
export function markerKeys(points: readonly OsdMarker[]): string[] {
  const seen = new Map<string, number>();
  return points.map((point) => {
    const base = `${point.n}:${Math.round(point.x)}:${Math.round(point.y)}`;
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    return count === 0 ? base : `${base}#${count}`;
  });
}

// Geometry of one marker around its anchor, in CSS pixels: the ping ring at
// its largest (a 100 px circle grown to 1.18), the number badge, and the
// label box below.
const RING_HALF = 59;
const BADGE_LEFT = 24;
const BADGE_TOP = -48;
const BADGE_SIZE = 24;
export const LABEL_OFFSET_Y = 34;

export interface LabelSize {
  width: number;
  height: number;
}

// The parts of the window the markers paint, for the window's visible shape
// on desktops without a compositor (elsewhere the shell ignores it).
export function markerShapeRects(
  points: readonly OsdMarker[],
  originX: number,
  originY: number,
  labelSizes: readonly (LabelSize | undefined)[],
): ShapeRect[] {
  const rects: ShapeRect[] = [];
  points.forEach((point, index) => {
    const left = point.x - originX;
    const top = point.y - originY;
    rects.push({ x: left - RING_HALF, y: top - RING_HALF, width: RING_HALF * 2, height: RING_HALF * 2 });
    rects.push({ x: left + BADGE_LEFT, y: top + BADGE_TOP, width: BADGE_SIZE, height: BADGE_SIZE });
    const label = labelSizes[index];
    if (label && label.width > 0 && label.height > 0) {
      rects.push({ x: left - label.width / 2, y: top + LABEL_OFFSET_Y, width: label.width, height: label.height });
    }
  });
  return rects;
}
