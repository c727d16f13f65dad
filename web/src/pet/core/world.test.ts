import { describe, expect, it } from 'vitest';
import { sanitizeConfig } from '../../shared/config';
import { platformTable } from './tables';
import {
  browserWorld,
  keepInside,
  normalizeNativeWorld,
  sameWorld,
  sanitizePlatformWindows,
  spawnPosition,
  worldFromRect,
} from './world';

const platform = platformTable(sanitizeConfig());

describe('the world', () => {
  it.each([
    [{ availLeft: 10, availTop: 20, availWidth: 1000, availHeight: 700, width: 1100, height: 800 }, [10, 20, 1000, 700]],
    [{ width: 1100, height: 800 }, [0, 0, 1100, 800]],
    [{ availLeft: Number.NaN, availWidth: 0, height: 0 }, [0, 0, 1280, 720]],
    [null, [0, 0, 1280, 720]],
  ])('reads the browser screen %j', (screen, [left, top, width, height]) => {
    expect(browserWorld(screen)).toEqual(worldFromRect(left, top, width, height));
  });

  it.each([
    [{ available: true, left: 0, top: 30, width: 1280, height: 770 }, worldFromRect(0, 30, 1280, 770)],
    [{ available: true, left: 'x', top: null, width: 1280, height: 770 }, worldFromRect(0, 0, 1280, 770)],
    [{ available: false, left: 0, top: 0, width: 1280, height: 800 }, null],
    [{ available: true, left: 0, top: 0, width: 100, height: 100 }, null], // too small to live in
    [undefined, null],
  ])('takes the native work area %j', (bounds, world) => {
    expect(normalizeNativeWorld(bounds, platform)).toEqual(world);
  });

  it.each([
    // world width -> spawn x: min(240, max(32, width x 0.18))
    [1280, 230.4],
    [2000, 240],
    [100, 32],
  ])('spawns on a %s-point-wide floor at x = %s', (width, x) => {
    const world = worldFromRect(50, 0, width, 800);
    expect(spawnPosition(sanitizeConfig(), world, 166.4)).toEqual({ x: 50 + x, y: 800 - 166.4 });
  });

  it('keeps a box inside the world', () => {
    const world = worldFromRect(0, 0, 1280, 800);
    expect(keepInside({ x: -10, y: 900 }, world, 100, 100)).toEqual({ x: 0, y: 700 });
    expect(keepInside({ x: 1250, y: -5 }, world, 100, 100)).toEqual({ x: 1180, y: 0 });
  });

  it('keeps platform windows that are numeric, large enough and on the world', () => {
    const world = worldFromRect(0, 0, 1280, 800);
    const list = [
      { id: 1, x: 100, y: 100, width: 400, height: 300 },
      { id: '2', x: '10', y: 20, width: 500, height: 200 },
      { id: 3, x: 0, y: 0, width: 100, height: 300 }, // too narrow
      { id: 4, x: 2000, y: 0, width: 400, height: 300 }, // off the world
      { id: 5, x: 'left', y: 0, width: 400, height: 300 },
      null,
    ];
    expect(sanitizePlatformWindows(list, world, platform).map((window) => window.id)).toEqual([1, 2]);
    expect(sanitizePlatformWindows({ id: 1 }, world, platform)).toEqual([]);
  });
});

describe('sameWorld', () => {
  it('tells a changed work area from the same one', () => {
    const world = worldFromRect(0, 30, 1280, 770);
    expect(sameWorld(world, { ...world })).toBe(true);
    expect(sameWorld(world, worldFromRect(0, 30, 1280, 700))).toBe(false);
    expect(sameWorld(null, null)).toBe(true);
    expect(sameWorld(world, null)).toBe(false);
  });
});
