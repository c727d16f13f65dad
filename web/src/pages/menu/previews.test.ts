import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { emptySpriteFrameData, shippedSpriteFrames, spriteBytesFingerprint, type RgbaPixels } from '../../shared/spritesheet';
import type { PreviewDeps } from './previews';
import {
  advancePhase,
  createPreviewClock,
  loadAvatarPreview,
  frameIndexAt,
  previewCycleSeconds,
  previewFrames,
  previewSpriteStyle,
  previewTickMs,
  shippedPreviews,
} from './previews';

const geometry = { width: 100, height: 116, columns: 8, rows: 3 };

describe('preview timing', () => {
  it('runs a row of 8 columns at speed 1 in 8/6 s, ticking every 167 ms and stepping at most 0.05 s', () => {
    const cycle = previewCycleSeconds(8, 1);
    expect(cycle).toBeCloseTo(4 / 3);
    expect(previewTickMs(cycle, 8)).toBe(167);
    expect(previewTickMs(previewCycleSeconds(8, 3), 8)).toBe(64);
    expect(advancePhase(0, 5, cycle)).toBe(0.05);
    expect(advancePhase(1.3, 0.05, cycle)).toBeCloseTo(1.35 - cycle);
    expect(frameIndexAt(cycle * 0.99, cycle, 6)).toBe(5);
    expect(frameIndexAt(0.4, cycle, 1)).toBe(0);
  });

  it('stands still while hidden or not shown and starts over when the page shows again', () => {
    let now = 0;
    let hidden = false;
    let shown = true;
    let onVisible = () => {};
    const timers: (() => void)[] = [];
    const clock = createPreviewClock(
      {
        setTimeout: (handler) => timers.push(handler),
        clearTimeout: () => {},
        now: () => now,
        isHidden: () => hidden,
        onVisible: (handler) => {
          onVisible = handler;
          return () => {};
        },
      },
      () => ({ columns: 8, speed: 1, shown }),
    );
    const stop = clock.subscribe(() => {});
    const tick = (ms: number) => {
      now += ms;
      timers.shift()!();
    };
    tick(167);
    expect(clock.phase()).toBeCloseTo(0.05);
    hidden = true;
    tick(500);
    shown = false;
    hidden = false;
    tick(500);
    expect(clock.phase()).toBeCloseTo(0.05);
    shown = true;
    onVisible();
    expect(clock.phase()).toBe(0);
    stop();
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
