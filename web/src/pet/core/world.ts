// The world: the rectangle of the desktop the pet lives in (the work area of
// the monitor under the cursor, else the web view's screen), and the other
// applications' windows it may use as platforms. Pure: callers pass in the
// native answers and the screen object.

import { finiteNumber, isPlainObject, nonNegativeNumber, positiveNumber, type AppConfig } from '../../shared/config';
import type { PlatformTable } from './tables';

export interface World {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface PlatformWindow {
  id: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export function worldFromRect(left: number, top: number, width: number, height: number): World {
  return { left, top, width, height, right: left + width, bottom: top + height };
}

// The subset of the web view's screen object the world is read from.
export interface ScreenLike {
  availLeft?: unknown;
  availTop?: unknown;
  availWidth?: unknown;
  availHeight?: unknown;
  width?: unknown;
  height?: unknown;
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function positiveOr(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

// The browser's available screen area; 1280 x 720 at the origin when the
// screen reports nothing usable.
export function browserWorld(screen: ScreenLike | null | undefined): World {
  const left = finiteOr(screen?.availLeft, 0);
  const top = finiteOr(screen?.availTop, 0);
  const width = positiveOr(screen?.availWidth) ?? positiveOr(screen?.width) ?? 1280;
  const height = positiveOr(screen?.availHeight) ?? positiveOr(screen?.height) ?? 720;
  return worldFromRect(left, top, width, height);
}

// The work area from `get_display_bounds`, or null when it is unavailable or
// too small to live in.
export function normalizeNativeWorld(bounds: unknown, platform: PlatformTable): World | null {
  if (!isPlainObject(bounds) || bounds.available !== true) return null;
  const left = finiteNumber(bounds.left, 0);
  const top = finiteNumber(bounds.top, 0);
  const width = positiveNumber(bounds.width, 0);
  const height = positiveNumber(bounds.height, 0);
  if (width < platform.minWidth || height < platform.minHeight) return null;
  return worldFromRect(left, top, width, height);
}

export interface Point {
  x: number;
  y: number;
}

// The position moved so that a box of the given size lies inside the world
// (the top-left corner wins when the box is larger than the world).
export function keepInside(point: Point, world: World, width: number, height: number): Point {
  return {
    x: Math.max(world.left, Math.min(point.x, world.right - width)),
    y: Math.max(world.top, Math.min(point.y, world.bottom - height)),
  };
}

// Where the pet appears: a share of the world's width from its left side,
// bounded by the spawn minimum and maximum, standing on the floor.
export function spawnPosition(config: AppConfig, world: World, spriteHeight: number): Point {
  const spawn = config.spawn;
  const ratio = nonNegativeNumber(spawn.initial_x_ratio, 0.18);
  const min = nonNegativeNumber(spawn.initial_x_min, 32);
  const max = positiveNumber(spawn.initial_x_max, 240);
  return {
    x: world.left + Math.min(max, Math.max(min, world.width * ratio)),
    y: world.bottom - spriteHeight,
  };
}

function toNumber(value: unknown): number {
  try {
    return Number(value);
  } catch {
    return Number.NaN;
  }
}

// The usable platform windows of a `get_platform_windows` answer: numeric,
// large enough and overlapping the world, in their order. Anything that is
// not a list gives none.
export function sanitizePlatformWindows(list: unknown, world: World, platform: PlatformTable): PlatformWindow[] {
  if (!Array.isArray(list)) return [];
  const windows: PlatformWindow[] = [];
  for (const entry of list) {
    if (!isPlainObject(entry)) continue;
    const candidate = {
      id: toNumber(entry.id),
      x: toNumber(entry.x),
      y: toNumber(entry.y),
      width: toNumber(entry.width),
      height: toNumber(entry.height),
    };
    if (!Object.values(candidate).every(Number.isFinite)) continue;
    if (candidate.width < platform.minWidth || candidate.height < platform.minHeight) continue;
    const overlaps =
      candidate.x + candidate.width > world.left &&
      candidate.x < world.right &&
      candidate.y + candidate.height > world.top &&
      candidate.y < world.bottom;
    if (overlaps) windows.push(candidate);
  }
  return windows;
}

// True when two work areas are the same rectangle (a null area is the
// browser's screen, equal only to another null).
export function sameWorld(a: World | null, b: World | null): boolean {
  if (a === null || b === null) return a === b;
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}
