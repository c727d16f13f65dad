// The animated avatar previews of the settings page: the detected frames of
// each avatar (once per avatar version and frame geometry), one clock that
// drives every card, and the sprite style of one card at one moment.

import {
  detectSpriteFrameData,
  emptySpriteFrameData,
  spriteFrameDataHasContent,
  type CellGeometry,
  type SpriteFrameData,
  type SpriteImageLoader,
} from '../../shared/spritesheet';
import { avatarKey, avatarSource, type AvatarInfo, type FileUrlMaker } from '../../shared/avatar';

export const PREVIEW_WIDTH = 54;
export const PREVIEW_HEIGHT = 58;
export const DEFAULT_PREVIEW_SHEET = './assets/spritesheet.webp';
const MAX_PHASE_STEP_S = 0.05;
const MIN_TICK_MS = 64;
const IDLE_LOOK_MS = 500;

export interface PreviewFrames {
  data: SpriteFrameData;
  // The row shown and its frames.
  row: number;
  frames: number[];
}

// The row shown: row 0, or the first row with frames when row 0 has none.
export function previewFrames(data: SpriteFrameData): PreviewFrames {
  const rows = data.framesByRow;
  let row = 0;
  if (!(rows[0]?.length > 0)) {
    const first = rows.findIndex((frames) => frames.length > 0);
    row = first < 0 ? 0 : first;
  }
  const frames = rows[row]?.length ? rows[row] : [0];
  return { data, row, frames };
}

export interface PreviewDeps {
  loadImage: SpriteImageLoader;
  fileUrl: FileUrlMaker;
  log: { warn(...args: unknown[]): void };
}

async function detect(source: string | null, geometry: CellGeometry, deps: PreviewDeps): Promise<SpriteFrameData> {
  if (!source) throw new Error('No spritesheet source');
  return detectSpriteFrameData(source, geometry, deps.loadImage, deps.log);
}

// The frame data of an avatar: detected on its own sheet; the default frame
// data when nothing is found; the page's default sheet when the avatar's
// fails, and the default frame data when that fails too.
export async function detectPreviewFrames(
  avatar: AvatarInfo,
  geometry: CellGeometry,
  deps: PreviewDeps,
): Promise<SpriteFrameData> {
  let data: SpriteFrameData;
  try {
    data = await detect(avatarSource(avatar, deps.fileUrl), geometry, deps);
  } catch (error) {
    deps.log.warn('avatar preview detection failed; trying the default sheet:', error);
    try {
      data = await detect(DEFAULT_PREVIEW_SHEET, geometry, deps);
    } catch (fallbackError) {
      deps.log.warn('default preview detection failed:', fallbackError);
      return emptySpriteFrameData(geometry);
    }
  }
  return spriteFrameDataHasContent(data) ? data : emptySpriteFrameData(geometry);
}

// Detected frames for the page's lifetime, one entry per avatar key.
export function createPreviewCache(deps: PreviewDeps) {
  const entries = new Map<string, Promise<SpriteFrameData>>();
  return {
    get(avatar: AvatarInfo, geometry: CellGeometry): Promise<SpriteFrameData> {
      const key = avatarKey(avatar, geometry);
      let entry = entries.get(key);
      if (!entry) {
        entry = detectPreviewFrames(avatar, geometry, deps);
        entries.set(key, entry);
      }
      return entry;
    },
  };
}

// Seconds for one pass over a row.
export function previewCycleSeconds(columns: number, speed: number): number {
  return Math.max(1, Math.floor(columns)) / (6 * Math.max(0.0001, speed));
}

export function previewTickMs(cycleSeconds: number, columns: number): number {
  return Math.max(MIN_TICK_MS, Math.round((cycleSeconds * 1000) / Math.max(1, Math.floor(columns))));
}

// The phase after `elapsedSeconds`, which counts at most 0.05 s per tick.
export function advancePhase(phase: number, elapsedSeconds: number, cycleSeconds: number): number {
  const step = Math.min(Math.max(0, elapsedSeconds), MAX_PHASE_STEP_S);
  const next = phase + step;
  return cycleSeconds > 0 ? next % cycleSeconds : 0;
}

// Index into the row's frames at a phase.
export function frameIndexAt(phase: number, cycleSeconds: number, count: number): number {
  if (count <= 1 || !(cycleSeconds > 0)) return 0;
  return Math.max(0, Math.min(count - 1, Math.floor((phase / cycleSeconds) * count)));
}

export interface SpriteStyle {
  backgroundSize: string;
  backgroundPosition: string;
  transform: string;
  clipPath: string;
}

// The style of a card's sprite showing column `frame` of `row`.
export function previewSpriteStyle(preview: PreviewFrames, frame: number, frameHeight: number): SpriteStyle {
  const { data, row } = preview;
  const rowOffset = data.footOffsetsByRow[row];
  let foot = typeof rowOffset === 'number' ? rowOffset : data.footOffsetY;
  if (typeof foot !== 'number' || !Number.isFinite(foot)) foot = 0;
  const height = Math.max(1, frameHeight);
  foot = Math.min(Math.max(foot, 0), height - 1);
  const shift = (foot * PREVIEW_HEIGHT) / height;
  return {
    backgroundSize: `${PREVIEW_WIDTH * data.columns}px ${PREVIEW_HEIGHT * data.rows}px`,
    backgroundPosition: `${-PREVIEW_WIDTH * frame}px ${-PREVIEW_HEIGHT * row}px`,
    transform: shift > 0 ? `translateY(${shift}px)` : 'none',
    clipPath: shift > 0 ? `inset(0 0 ${shift}px 0)` : 'none',
  };
}

export interface PreviewClockEnv {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  isHidden(): boolean;
  onVisible(handler: () => void): () => void;
}

export interface PreviewTiming {
  columns: number;
  speed: number;
  // Whether the cards are on screen (their panel is the one shown).
  shown: boolean;
}

// One timer for every card. It runs while at least one card listens; while
// the document is hidden or the cards are not shown the phase stands still,
// and it restarts at 0 when the document shows again.
export function createPreviewClock(env: PreviewClockEnv, timing: () => PreviewTiming) {
  let phase = 0;
  let last = env.now();
  let handle: unknown;
  let stopVisible: (() => void) | undefined;
  const listeners = new Set<() => void>();

  const notify = () => listeners.forEach((listener) => listener());
  const cycle = () => {
    const { columns, speed } = timing();
    return previewCycleSeconds(columns, speed);
  };

  const tick = () => {
    handle = undefined;
    if (listeners.size === 0) return;
    const now = env.now();
    if (env.isHidden() || !timing().shown) {
      last = now;
      handle = env.setTimeout(tick, IDLE_LOOK_MS);
      return;
    }
    const length = cycle();
    phase = advancePhase(phase, (now - last) / 1000, length);
    last = now;
    notify();
    handle = env.setTimeout(tick, previewTickMs(length, timing().columns));
  };

  return {
    phase: () => phase,
    cycle,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      if (listeners.size === 1) {
        last = env.now();
        stopVisible = env.onVisible(() => {
          phase = 0;
          last = env.now();
          notify();
        });
        handle = env.setTimeout(tick, previewTickMs(cycle(), timing().columns));
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) {
          env.clearTimeout(handle);
          handle = undefined;
          stopVisible?.();
          stopVisible = undefined;
        }
      };
    },
  };
}
