import { describe, expect, it } from 'vitest';
import { emptySpriteFrameData } from '../../shared/spritesheet';
import {
  advancePhase,
  createPreviewClock,
  detectPreviewFrames,
  frameIndexAt,
  previewCycleSeconds,
  previewFrames,
  previewSpriteStyle,
  previewTickMs,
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

  it('falls back to the default sheet, then to a single frame', async () => {
    const log = { warn: () => {} };
    const tried: string[] = [];
    const avatar = { id: 'blob', name: 'Blob', description: '', path: '/data/blob.webp', built_in: false, version: 0 };
    const data = await detectPreviewFrames(avatar, geometry, {
      loadImage: async (source) => {
        tried.push(source);
        throw new Error(`Failed to load ${source}`);
      },
      fileUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
      log,
    });
    expect(tried).toEqual(['asset://localhost/%2Fdata%2Fblob.webp', './assets/spritesheet.webp']);
    expect(data).toEqual(emptySpriteFrameData(geometry));
  });
});
