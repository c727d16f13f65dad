import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { BUILT_IN_AVATARS } from './avatar';
import { createDefaultConfig } from './config';
import {
  type CellGeometry,
  type LoadedSpriteImage,
  type RgbaPixels,
  detectSpriteFrameData,
  detectSpriteFramesInPixels,
  emptySpriteFrameData,
  measureSpriteCell,
  recalledSpriteFrames,
  rememberSpriteFrames,
  SPRITE_FRAMES_STORAGE_KEY,
  spriteBytesFingerprint,
  spriteFrameDataHasContent,
  spriteSourceNeedsPreload,
} from './spritesheet';

type Rgba = [number, number, number, number];
const INK: Rgba = [40, 30, 90, 255];

// A sheet of cellW x cellH cells filled with one background colour, with a
// painter for rectangles given in cell coordinates.
function makeSheet(cellW: number, cellH: number, columns: number, rows: number, background: Rgba = [0, 0, 0, 0]) {
  const width = cellW * columns;
  const height = cellH * rows;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i += 1) data.set(background, i * 4);
  const image: RgbaPixels = { data, width, height };
  const paint = (column: number, row: number, x: number, y: number, w: number, h: number, colour: Rgba = INK) => {
    for (let py = y; py < y + h; py += 1) {
      for (let px = x; px < x + w; px += 1) {
        data.set(colour, ((row * cellH + py) * width + column * cellW + px) * 4);
      }
    }
  };
  return { image, paint };
}

// 64 x 64 cells: at least 96 visible pixels, insets of 2, two pixels for the feet.
const SMALL: CellGeometry = { width: 64, height: 64, columns: 8, rows: 1 };

// A solid character of 30 x 40 pixels standing `gap` pixels above the bottom.
function character(paint: ReturnType<typeof makeSheet>['paint'], column: number, row = 0, gap = 0) {
  paint(column, row, 17, 64 - gap - 40, 30, 40);
}

describe('row detection', () => {
  it.each([
    [[0, 1, 2, 4, 5, 6, 7], [4, 5, 6, 7]],
    [[0, 1, 2, 4, 5, 6], [0, 1, 2]],
    [[3], [3]],
    [[1, 3, 5], [1]],
    [[0, 1, 2, 3, 4, 5, 6, 7], [0, 1, 2, 3, 4, 5, 6, 7]],
  ])('frames drawn in columns %j animate columns %j', (drawn, expected) => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    for (const column of drawn) character(paint, column);
    expect(detectSpriteFramesInPixels(image, SMALL).framesByRow).toEqual([expected]);
  });

  // The peak cell holds 30 x 40 = 1200 visible pixels: 16 % is 192, 18 % is 216.
  it.each([
    ['under 16 % of the peak', 10, 18, false], // 180 pixels
    ['under 18 % of the covered share', 10, 20, false], // 200 pixels
    ['above both shares', 10, 23, true], // 230 pixels
  ])('a faint cell %s is a frame: %s', (_, w, h, isFrame) => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    for (const column of [0, 1, 3, 4, 5]) character(paint, column);
    paint(2, 0, 20, 20, w, h);
    const frames = detectSpriteFramesInPixels(image, SMALL).framesByRow[0];
    expect(frames).toEqual(isFrame ? [0, 1, 2, 3, 4, 5] : [3, 4, 5]);
  });

  it('ignores a row whose strongest cell stays under the minimum visible count', () => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    paint(0, 0, 10, 10, 9, 10); // 90 pixels, under 96
    expect(detectSpriteFramesInPixels(image, SMALL).framesByRow).toEqual([[]]);
  });

  it('ignores a thin bar that is strong enough otherwise', () => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    character(paint, 0);
    paint(1, 0, 2, 10, 60, 4); // 240 pixels but 4 high: under 8 % of the cell height
    character(paint, 2);
    character(paint, 3);
    expect(detectSpriteFramesInPixels(image, SMALL).framesByRow[0]).toEqual([2, 3]);
  });

  it('ignores content spread too thinly over its box', () => {
    const geometry = { width: 192, height: 208, columns: 3, rows: 1 };
    const { image, paint } = makeSheet(192, 208, 3, 1);
    paint(0, 0, 80, 100, 30, 40);
    // 240 pixels in twelve short strokes across a 166 x 196 box: density 0.007.
    for (let i = 0; i < 12; i += 1) paint(1, 0, 5 + 15 * i, 5 + 16 * i, 1, 20);
    paint(2, 0, 80, 100, 30, 40);
    expect(detectSpriteFramesInPixels(image, geometry).framesByRow[0]).toEqual([0]);
  });
});

describe('backgrounds', () => {
  it('judges an opaque sheet by colour distance from the corner colour', () => {
    const paper: Rgba = [240, 240, 230, 255];
    const { image, paint } = makeSheet(64, 64, 8, 1, paper);
    character(paint, 0);
    character(paint, 1);
    // Close to the paper (distance 15 + 15 + 15 = 45): background, not a frame.
    paint(2, 0, 17, 24, 30, 40, [225, 225, 215, 255]);
    const data = detectSpriteFramesInPixels(image, SMALL);
    expect(data.framesByRow).toEqual([[0, 1]]);
  });

  it('counts a half-transparent pixel on a transparent sheet only above alpha 16', () => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    paint(0, 0, 17, 24, 30, 40, [255, 255, 255, 17]);
    paint(1, 0, 17, 24, 30, 40, [255, 255, 255, 16]);
    expect(detectSpriteFramesInPixels(image, SMALL).framesByRow).toEqual([[0]]);
  });
});

describe('foot offsets', () => {
  it('measures the gap under the lowest row of two or more visible pixels', () => {
    const { image, paint } = makeSheet(64, 64, 8, 3);
    character(paint, 0, 0, 0);
    character(paint, 1, 0, 10);
    character(paint, 0, 1, 10);
    character(paint, 1, 1, 12);
    // Row 2: feet 10 pixels up, with a stray one-pixel line under them.
    character(paint, 0, 2, 10);
    paint(0, 2, 40, 56, 1, 8);
    const data = detectSpriteFramesInPixels(image, { ...SMALL, rows: 3 });
    expect(data.footOffsetsByRow).toEqual([0, 10, 10]);
    expect(data.footOffsetY).toBe(0);
  });

  it('counts the feet across the whole width, insets included', () => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    character(paint, 0, 0, 10);
    paint(0, 0, 0, 63, 2, 1); // two pixels in the corner of the last row
    expect(detectSpriteFramesInPixels(image, SMALL).footOffsetsByRow).toEqual([0]);
  });
});

describe('sheet geometry', () => {
  it('gives rows beyond the image no frames while keeping one entry per configured row', () => {
    const { image, paint } = makeSheet(64, 64, 4, 9);
    for (let row = 0; row < 9; row += 1) character(paint, 0, row, 3);
    const data = detectSpriteFramesInPixels(image, { width: 64, height: 64, columns: 8, rows: 12 });
    expect(data.columns).toBe(4);
    expect(data.rows).toBe(9);
    expect(data.framesByRow).toHaveLength(12);
    expect(data.footOffsetsByRow).toEqual([3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0]);
    expect(data.framesByRow.slice(9)).toEqual([[], [], []]);
  });

  it('reports a sheet without visible content as having no frames', () => {
    const { image } = makeSheet(64, 64, 8, 2);
    const data = detectSpriteFramesInPixels(image, { ...SMALL, rows: 2 });
    expect(data.framesByRow).toEqual([[], []]);
    expect(spriteFrameDataHasContent(data)).toBe(false);
  });

  it('measures a default 192 x 208 cell with insets of 3 and 4 and a minimum of 239 pixels', () => {
    const { image, paint } = makeSheet(192, 208, 1, 1);
    paint(0, 0, 2, 100, 1, 1); // left of the inset
    paint(0, 0, 189, 100, 1, 1); // right of the inset
    paint(0, 0, 100, 3, 1, 1); // above the inset
    paint(0, 0, 3, 4, 1, 1); // first counted pixel
    paint(0, 0, 188, 203, 1, 1); // last counted pixel
    const metrics = measureSpriteCell(image, 0, 0, 192, 208);
    expect(metrics.minVisible).toBe(239);
    expect(metrics.visible).toBe(2);
    expect([metrics.contentWidth, metrics.contentHeight]).toEqual([186, 200]);
  });

  it('builds the empty record for the configured rows', () => {
    expect(emptySpriteFrameData({ width: 192, height: 208, columns: 8.6, rows: 3 })).toEqual({
      columns: 8,
      rows: 3,
      footOffsetY: 0,
      footOffsetsByRow: [0, 0, 0],
      framesByRow: [[0], [], []],
    });
    expect(emptySpriteFrameData({ width: 1, height: 1, columns: 8, rows: 2 }, 0, Number.NaN)).toMatchObject({
      columns: 1,
      rows: 1,
    });
  });
});

describe('detectSpriteFrameData', () => {
  function fakeImage(image: RgbaPixels) {
    const release = vi.fn();
    const readPixels = vi.fn(() => image);
    const loaded: LoadedSpriteImage = { width: image.width, height: image.height, readPixels, release };
    return { loaded, release, readPixels };
  }
  const quiet = { warn: vi.fn() };

  it('resolves an empty source to the empty record without loading', async () => {
    const loader = vi.fn();
    const data = await detectSpriteFrameData('', SMALL, loader, quiet);
    expect(loader).not.toHaveBeenCalled();
    expect(data).toEqual(emptySpriteFrameData(SMALL));
  });

  it('detects the frames of a loaded image and releases it', async () => {
    const { image, paint } = makeSheet(64, 64, 8, 1);
    character(paint, 2);
    const { loaded, release } = fakeImage(image);
    const data = await detectSpriteFrameData('./assets/a.webp', SMALL, async () => loaded, quiet);
    expect(data.framesByRow).toEqual([[2]]);
    expect(release).toHaveBeenCalledTimes(1);
  });

  it('warns and gives one column and row for an image smaller than one cell', async () => {
    const { image } = makeSheet(63, 64, 1, 1);
    const { loaded, release, readPixels } = fakeImage(image);
    const log = { warn: vi.fn() };
    const data = await detectSpriteFrameData('./x.webp', SMALL, async () => loaded, log);
    expect(log.warn).toHaveBeenCalledWith('spritesheet is smaller than one configured frame');
    expect(readPixels).not.toHaveBeenCalled();
    expect(release).toHaveBeenCalledTimes(1);
    expect(data).toEqual(emptySpriteFrameData(SMALL, 1, 1));
  });

  it('rejects when the image fails to load or to draw, still releasing it', async () => {
    await expect(
      detectSpriteFrameData('./x.webp', SMALL, () => Promise.reject(new Error('Failed to load ./x.webp')), quiet),
    ).rejects.toThrow('Failed to load ./x.webp');

    const { image } = makeSheet(64, 64, 8, 1);
    const { loaded, release, readPixels } = fakeImage(image);
    readPixels.mockImplementation(() => {
      throw new Error('tainted canvas');
    });
    await expect(detectSpriteFrameData('./x.webp', SMALL, async () => loaded, quiet)).rejects.toThrow('tainted canvas');
    expect(release).toHaveBeenCalledTimes(1);
  });

  it('preloads every source but page paths, data and blob addresses', () => {
    expect(['./a.webp', 'data:image/webp;base64,AA', 'blob:app://x/1'].map(spriteSourceNeedsPreload)).toEqual([
      false,
      false,
      false,
    ]);
    expect(spriteSourceNeedsPreload('asset://localhost/a.webp')).toBe(true);
  });
});

describe('remembered detections', () => {
  const grid: CellGeometry = { width: 192, height: 208, columns: 8, rows: 3 };
  const frames = {
    columns: 8,
    rows: 3,
    footOffsetY: 4,
    footOffsetsByRow: [4, 6, 0],
    framesByRow: [[0, 1, 2, 3], [1, 2], []],
  };
  const bytes = (...values: number[]) => new Uint8Array(values).buffer;
  const store = () => {
    const values = new Map<string, string>();
    return { values, getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
  };

  it('tells sheets apart by every byte and by length', () => {
    const base = spriteBytesFingerprint(bytes(1, 2, 3, 4, 5, 6, 7, 8, 9));
    expect(spriteBytesFingerprint(bytes(1, 2, 3, 4, 5, 6, 7, 8, 9))).toBe(base);
    for (const other of [bytes(1, 2, 3, 4, 5, 6, 7, 8, 8), bytes(0, 2, 3, 4, 5, 6, 7, 8, 9), bytes(1, 2, 3, 4, 5, 6, 7, 8, 9, 0), bytes(1, 2, 3, 4, 5, 6, 7, 8)]) {
      expect(spriteBytesFingerprint(other)).not.toBe(base);
    }
  });

  it('gives back a detection only for the same bytes on the same grid', () => {
    const storage = store();
    rememberSpriteFrames(storage, 'a', grid, frames);
    expect(recalledSpriteFrames(storage, 'a', grid)).toEqual(frames);
    expect(recalledSpriteFrames(storage, 'b', grid)).toBeNull();
    expect(recalledSpriteFrames(storage, 'a', { ...grid, width: 190 })).toBeNull();
    expect(recalledSpriteFrames(null, 'a', grid)).toBeNull();
  });

  it('keeps the eight sheets detected last', () => {
    const storage = store();
    for (let sheet = 0; sheet < 9; sheet += 1) rememberSpriteFrames(storage, `sheet ${sheet}`, grid, frames);
    rememberSpriteFrames(storage, 'sheet 1', grid, frames);
    expect(recalledSpriteFrames(storage, 'sheet 0', grid)).toBeNull();
    for (let sheet = 1; sheet < 9; sheet += 1) expect(recalledSpriteFrames(storage, `sheet ${sheet}`, grid)).toEqual(frames);
  });

  it.each([
    ['not JSON', '{'],
    ['not a list', '{"fingerprint":"a"}'],
    ['a row too few', [{ ...frames, framesByRow: [[0], [1]] }]],
    ['a column outside the grid', [{ ...frames, framesByRow: [[7, 8], [], []] }]],
    ['columns that skip one', [{ ...frames, framesByRow: [[0, 2], [], []] }]],
    ['a negative foot offset', [{ ...frames, footOffsetsByRow: [-1, 0, 0] }]],
  ])('ignores a stored record that is %s', (_, stored) => {
    const storage = store();
    const sheets = typeof stored === 'string' ? stored : JSON.stringify(stored.map((data) => ({ fingerprint: 'a', grid: [192, 208, 8, 3], data })));
    storage.setItem(SPRITE_FRAMES_STORAGE_KEY, sheets);
    expect(recalledSpriteFrames(storage, 'a', grid)).toBeNull();
    // Remembering again replaces what was unusable.
    rememberSpriteFrames(storage, 'a', grid, frames);
    expect(recalledSpriteFrames(storage, 'a', grid)).toEqual(frames);
  });

  it('takes the frames shipped with the pages first, for the same bytes on the same grid only', () => {
    const shippedFrames = { ...frames, footOffsetsByRow: [5, 6, 0] };
    const shipped = [{ fingerprint: 'a', grid: [192, 208, 8, 3] as [number, number, number, number], data: shippedFrames }];
    const storage = store();
    expect(recalledSpriteFrames(null, 'a', grid, shipped)).toEqual(shippedFrames);
    rememberSpriteFrames(storage, 'a', grid, frames);
    rememberSpriteFrames(storage, 'b', grid, frames);
    expect(recalledSpriteFrames(storage, 'a', grid, shipped)).toEqual(shippedFrames);
    // Another sheet, or the same on another grid: the page's own detections.
    expect(recalledSpriteFrames(storage, 'b', grid, shipped)).toEqual(frames);
    expect(recalledSpriteFrames(null, 'a', { ...grid, rows: 4 }, shipped)).toBeNull();
  });

  it('ships the detected frames of every bundled avatar on the default grid', () => {
    const { frame } = createDefaultConfig();
    const sheets = BUILT_IN_AVATARS.map((avatar) => avatar.path as string);
    for (const path of sheets) {
      const file = readFileSync(new URL(`../../public/${path.slice(2)}`, import.meta.url));
      const fingerprint = spriteBytesFingerprint(new Uint8Array(file).buffer);
      const data = recalledSpriteFrames(null, fingerprint, frame);
      expect(spriteFrameDataHasContent(data), path).toBe(true);
    }
  });

  it('goes on when the storage refuses to keep it', () => {
    const full = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    expect(() => rememberSpriteFrames(full, 'a', grid, frames)).not.toThrow();
  });
});
