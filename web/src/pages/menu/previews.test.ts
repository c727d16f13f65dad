import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { emptySpriteFrameData, shippedSpriteFrames, spriteBytesFingerprint, type RgbaPixels } from '../../shared/spritesheet';
import type { PreviewDeps } from './previews';
import {
  createPreviewTimeline,
  loadAvatarPreview,
  previewCycleSeconds,
  previewFrames,
  previewEasing,
  previewKeyframes,
  previewSpriteStyle,
  previewSteps,
} from './previews';
import { shippedPreviews } from './shippedPreviews';

const geometry = { width: 100, height: 116, columns: 8, rows: 3 };

describe('preview timing', () => {
  it('runs a row of 8 columns at speed 1 in 8/6 s, on a grid of one step per column, never closer than 64 ms', () => {
    const cycle = previewCycleSeconds(8, 1);
    expect(cycle).toBeCloseTo(4 / 3);
    expect(previewSteps(cycle, 8)).toBe(8);
    // At speed 3 a cycle is 8/18 s = 444 ms: 6 steps of 64 ms fit.
    expect(previewSteps(previewCycleSeconds(8, 3), 8)).toBe(6);
  });

  it('shows each frame of the row for its share of the cycle, one keyframe a step, from the strip or the sheet', () => {
    const data = { ...emptySpriteFrameData(geometry), framesByRow: [[2, 3, 4, 5], [], []] };
    const preview = previewFrames(data);
    // 4 frames over 8 steps: each frame holds two steps; the last keyframe
    // (reached only as the cycle ends) is the first frame again.
    const sheet = previewKeyframes(preview, 116, false, 8);
    expect(sheet.map((frame) => frame.offset)).toEqual([0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1]);
    expect(sheet.map((frame) => frame.backgroundPosition)).toEqual([
      '-108px 0px', '-108px 0px', '-162px 0px', '-162px 0px', '-216px 0px', '-216px 0px', '-270px 0px', '-270px 0px', '-108px 0px',
    ]);
    expect(previewEasing(sheet)).toBe('steps(8)');
    // The strip holds only the row's frames, from its left edge.
    expect(previewKeyframes(preview, 116, true, 4).map((frame) => frame.backgroundPosition)).toEqual([
      '0px 0px', '-54px 0px', '-108px 0px', '-162px 0px', '0px 0px',
    ]);
    // Six frames over four steps: frames 0, 1, 3, 4 (floor(phase / cycle * count) at each step).
    const six = previewFrames({ ...emptySpriteFrameData(geometry), framesByRow: [[0, 1, 2, 3, 4, 5], [], []] });
    expect(previewKeyframes(six, 116, false, 4).map((frame) => frame.backgroundPosition)).toEqual([
      '0px 0px', '-54px 0px', '-162px 0px', '-216px 0px', '0px 0px',
    ]);
    // One frame: nothing to play.
    expect(previewKeyframes(previewFrames(emptySpriteFrameData(geometry)), 116, false, 8)).toEqual([]);
  });

  it('shares one start among the cards, stands still while paused and starts over when asked', () => {
    let now = 1000;
    const timeline = createPreviewTimeline({ now: () => now });
    let changes = 0;
    timeline.subscribe(() => (changes += 1));
    timeline.run(true);
    expect(timeline.startTime()).toBe(1000);
    now = 1300;
    timeline.pause();
    expect(timeline.pausedAt()).toBe(300);
    now = 5000;
    // The panel shown again: the loops resume where they stood.
    timeline.run(false);
    expect(timeline.startTime()).toBe(4700);
    timeline.run(false);
    // The window shown again: from the first frame.
    now = 9000;
    timeline.pause();
    timeline.run(true);
    expect(timeline.startTime()).toBe(9000);
    expect(changes).toBe(5);
  });
});

describe('preview frames', () => {
  it('shows the first row that has frames and cuts the foot gap off the bottom', () => {
    const data = { ...emptySpriteFrameData(geometry), framesByRow: [[], [0, 1, 2], []], footOffsetsByRow: [0, 29, 0] };
    const preview = previewFrames(data);
    expect(preview.row).toBe(1);
    expect(preview.frames).toEqual([0, 1, 2]);
    expect(previewSpriteStyle(preview, 2, 116)).toEqual({
      backgroundSize: '432px 174px',
      backgroundPosition: '-108px -58px',
      transform: 'translateY(14.5px)',
      clipPath: 'inset(0 0 14.5px 0)',
    });
  });

  it('draws from a strip holding only the shown frames', () => {
    const data = { ...emptySpriteFrameData(geometry), framesByRow: [[], [2, 3, 4], []], footOffsetsByRow: [0, 0, 0] };
    const style = previewSpriteStyle(previewFrames(data), 4, 116, true);
    expect(style.backgroundSize).toBe('162px 58px');
    expect(style.backgroundPosition).toBe('-108px 0px');
  });
});

describe('avatar previews', () => {
  const avatar = { id: 'blob', name: 'Blob', description: '', path: '/data/blob.webp', built_in: false, version: 0 };
  const source = 'asset://localhost/%2Fdata%2Fblob.webp';
  const recorded = { ...emptySpriteFrameData(geometry), framesByRow: [[0, 1, 2], [], []] };

  function deps(options: { bytes?: ArrayBuffer; stored?: string; shippedImage?: string; failLoads?: boolean }) {
    const loads: string[] = [];
    const storage = new Map<string, string>(options.stored ? [['mirevan.spriteFrames', options.stored]] : []);
    // An opaque block in the first two cells of row 1.
    const pixels = (): RgbaPixels => {
      const data = new Uint8ClampedArray(800 * 348 * 4);
      for (const column of [0, 1]) for (let y = 116; y < 232; y += 1) for (let x = column * 100 + 30; x < column * 100 + 70; x += 1) data[(y * 800 + x) * 4 + 3] = 255;
      return { data, width: 800, height: 348 };
    };
    const value: PreviewDeps = {
      loadImage: async (address) => {
        loads.push(address);
        if (options.failLoads) throw new Error(`Failed to load ${address}`);
        return { width: 800, height: 348, readPixels: pixels, release: () => {} };
      },
      readBytes: async (address) => (address === source ? options.bytes ?? null : null),
      storage: { getItem: (key) => storage.get(key) ?? null, setItem: (key, text) => storage.set(key, text) },
      fileUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
      log: { warn: () => {} },
      shipped:
        options.shippedImage && options.bytes
          ? [{ fingerprint: spriteBytesFingerprint(options.bytes), grid: [100, 116, 8, 3], image: options.shippedImage }]
          : [],
    };
    return { value, loads, storage };
  }

  it('takes remembered frames and the built image of a shipped sheet without decoding it', async () => {
    const bytes = new Uint8Array([1, 2, 3, 4, 5]).buffer;
    const stored = JSON.stringify([{ fingerprint: spriteBytesFingerprint(bytes), grid: [100, 116, 8, 3], data: recorded }]);
    const { value, loads } = deps({ bytes, stored, shippedImage: 'data:image/png;base64,AAAA' });
    const preview = await loadAvatarPreview(avatar, geometry, value);
    expect(loads).toEqual([]);
    expect(preview.frames.frames).toEqual([0, 1, 2]);
    expect(preview).toMatchObject({ strip: 'data:image/png;base64,AAAA', source });
  });

  it('detects a sheet nothing remembers, remembers it, and shows the whole sheet', async () => {
    const bytes = new Uint8Array([9, 9, 9]).buffer;
    const { value, loads, storage } = deps({ bytes });
    const preview = await loadAvatarPreview(avatar, geometry, value);
    expect(loads).toEqual([source]);
    expect(preview.frames).toMatchObject({ row: 1, frames: [0, 1] });
    expect(preview).toMatchObject({ strip: null, source });
    expect(storage.get('mirevan.spriteFrames')).toContain(spriteBytesFingerprint(bytes));
  });

  it('falls back to the default sheet, then to a single frame over no image', async () => {
    const { value, loads } = deps({ failLoads: true });
    const preview = await loadAvatarPreview(avatar, geometry, value);
    expect(loads).toEqual([source, './assets/spritesheet.webp']);
    expect(preview).toEqual({ frames: previewFrames(emptySpriteFrameData(geometry)), strip: null, source: null });
  });
});

describe('shipped preview images', () => {
  it('holds, for a bundled sheet, a PNG of its shown row at twice the preview cell size', () => {
    const file = new URL('../../../public/assets/Ruruka/spritesheet.webp', import.meta.url);
    const fingerprint = spriteBytesFingerprint(new Uint8Array(readFileSync(file)).buffer);
    const frames = shippedSpriteFrames().find((sheet) => sheet.fingerprint === fingerprint);
    const preview = shippedPreviews().find((entry) => entry.fingerprint === fingerprint);
    expect(frames && preview).toBeTruthy();
    expect(preview!.grid).toEqual(frames!.grid);
    const png = Buffer.from(preview!.image.replace('data:image/png;base64,', ''), 'base64');
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');
    const shown = previewFrames(frames!.data).frames.length;
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([2 * 54 * shown, 2 * 58]);
  });
});
