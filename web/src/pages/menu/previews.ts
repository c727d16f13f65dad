// The animated avatar previews of the settings page: the frames of each
// avatar (once per avatar version and frame geometry) and the image a card
// draws from, one clock that drives every card, and the sprite style of one
// card at one moment. A shipped sheet's card draws from a small image of only
// the frames it animates, made when the pages are built, so the page never
// decodes that sheet whole (the engine keeps a decoded sheet, 8 to 11 MB,
// for as long as the page lives, shown or hidden).

import {
  emptySpriteFrameData,
  recallOrDetectSpriteFrames,
  spriteFrameDataHasContent,
  spriteSheetFingerprint,
  type CellGeometry,
  type SpriteFrameData,
  type SpriteFramesStore,
  type SpriteImageLoader,
} from '../../shared/spritesheet';
import { avatarKey, avatarSource, type AvatarInfo, type FileUrlMaker } from '../../shared/avatar';
import type { ShippedPreview } from './shippedPreviews';

export type { ShippedPreview };

export const PREVIEW_WIDTH = 54;
export const PREVIEW_HEIGHT = 58;
export const DEFAULT_PREVIEW_SHEET = './assets/spritesheet.webp';
const MIN_TICK_MS = 64;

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

// The built images, about 225 KB of data addresses, are a module of their
// own, loaded when a card first looks for one: the page's first render
// does not wait for them to be read.
async function loadShippedPreviews(): Promise<readonly ShippedPreview[]> {
  return (await import('./shippedPreviews')).shippedPreviews();
}

function shippedPreviewImage(shipped: readonly ShippedPreview[], fingerprint: string, geometry: CellGeometry): string | null {
  const grid = [geometry.width, geometry.height, geometry.columns, geometry.rows];
  const entry = shipped.find((preview) => preview.fingerprint === fingerprint && grid.every((value, index) => preview.grid[index] === value));
  return entry?.image ?? null;
}

export interface PreviewDeps {
  loadImage: SpriteImageLoader;
  readBytes(source: string): Promise<ArrayBuffer | null>;
  storage: SpriteFramesStore | null;
  fileUrl: FileUrlMaker;
  log: { warn(...args: unknown[]): void };
  shipped?: readonly ShippedPreview[];
}

export interface AvatarPreview {
  frames: PreviewFrames;
  // The built image of the shown frames for a shipped sheet; else null, and
  // the card shows `source`, the whole sheet.
  strip: string | null;
  source: string | null;
}

async function sheetPreview(source: string | null, geometry: CellGeometry, deps: PreviewDeps): Promise<AvatarPreview> {
  if (!source) throw new Error('No spritesheet source');
  const fingerprint = await spriteSheetFingerprint(deps.readBytes, source);
  const { data: found } = await recallOrDetectSpriteFrames(
    { source, fingerprint, geometry },
    { store: deps.storage, loadImage: deps.loadImage, log: deps.log },
  );
  if (!spriteFrameDataHasContent(found)) return { frames: previewFrames(emptySpriteFrameData(geometry)), strip: null, source };
  const strip = fingerprint ? shippedPreviewImage(deps.shipped ?? (await loadShippedPreviews()), fingerprint, geometry) : null;
  return { frames: previewFrames(found), strip, source };
}

// The preview of an avatar: from its own sheet; the default frame data when
// nothing is found there; the page's default sheet when the avatar's fails,
// and the default frame data over no image when that fails too.
export async function loadAvatarPreview(avatar: AvatarInfo, geometry: CellGeometry, deps: PreviewDeps): Promise<AvatarPreview> {
  try {
    return await sheetPreview(avatarSource(avatar, deps.fileUrl), geometry, deps);
  } catch (error) {
    deps.log.warn('avatar preview detection failed; trying the default sheet:', error);
    try {
      return await sheetPreview(DEFAULT_PREVIEW_SHEET, geometry, deps);
    } catch (fallbackError) {
      deps.log.warn('default preview detection failed:', fallbackError);
      return { frames: previewFrames(emptySpriteFrameData(geometry)), strip: null, source: null };
    }
  }
}

// Previews for the page's lifetime, one entry per avatar key.
export function createPreviewCache(deps: PreviewDeps) {
  const entries = new Map<string, Promise<AvatarPreview>>();
  return {
    get(avatar: AvatarInfo, geometry: CellGeometry): Promise<AvatarPreview> {
      const key = avatarKey(avatar, geometry);
      let entry = entries.get(key);
      if (!entry) {
        entry = loadAvatarPreview(avatar, geometry, deps);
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

export interface SpriteStyle {
  backgroundSize: string;
  backgroundPosition: string;
  transform: string;
  clipPath: string;
}

// How far down a card's sprite is shifted (and as much cut off its
// bottom), in points: the row's foot offset scaled to the card.
export function previewFootShift(preview: PreviewFrames, frameHeight: number): number {
  const { data, row } = preview;
  const rowOffset = data.footOffsetsByRow[row];
  let foot = typeof rowOffset === 'number' ? rowOffset : data.footOffsetY;
  if (typeof foot !== 'number' || !Number.isFinite(foot)) foot = 0;
  const height = Math.max(1, frameHeight);
  foot = Math.min(Math.max(foot, 0), height - 1);
  return (foot * PREVIEW_HEIGHT) / height;
}

// The style of a card's sprite showing column `frame` of `row`: from the
// strip, which holds only the row's frames, or else from the whole sheet.
export function previewSpriteStyle(preview: PreviewFrames, frame: number, frameHeight: number, strip = false): SpriteStyle {
  const { data, row, frames } = preview;
  const shift = previewFootShift(preview, frameHeight);
  const place = strip
    ? {
        backgroundSize: `${PREVIEW_WIDTH * frames.length}px ${PREVIEW_HEIGHT}px`,
        backgroundPosition: `${-PREVIEW_WIDTH * Math.max(0, frame - frames[0])}px 0px`,
      }
    : {
        backgroundSize: `${PREVIEW_WIDTH * data.columns}px ${PREVIEW_HEIGHT * data.rows}px`,
        backgroundPosition: `${-PREVIEW_WIDTH * frame}px ${-PREVIEW_HEIGHT * row}px`,
      };
  return {
    ...place,
    transform: shift > 0 ? `translateY(${shift}px)` : 'none',
    clipPath: shift > 0 ? `inset(0 0 ${shift}px 0)` : 'none',
  };
}

// The keyframes of one card's loop over its row, for one cycle: the frame
// shown at each step of the shared step grid, one keyframe a step, played
// with a `steps()` easing over the whole cycle (`previewEasing`), so each
// step shows its keyframe exactly and the engine wakes only at the steps.
// Every card steps on the same instants, so the window repaints at most once
// a step whatever the number of cards. Empty when the card shows one frame
// only. The engine plays them; no page script runs per step.
export function previewKeyframes(preview: PreviewFrames, frameHeight: number, strip: boolean, steps: number): Keyframe[] {
  const columns = previewStepColumns(preview, steps);
  const keyframes: Keyframe[] = columns.map((frame, step) => ({
    offset: step / columns.length,
    backgroundPosition: previewSpriteStyle(preview, frame, frameHeight, strip).backgroundPosition,
  }));
  if (keyframes.every((keyframe) => keyframe.backgroundPosition === keyframes[0].backgroundPosition)) return [];
  // Reached only as the cycle ends: the loop goes on from its first frame.
  keyframes.push({ offset: 1, backgroundPosition: keyframes[0].backgroundPosition });
  return keyframes;
}

// The column of the sheet a card shows at each step of the shared grid:
// each of the row's frames for its share of the cycle.
export function previewStepColumns(preview: PreviewFrames, steps: number): number[] {
  const count = preview.frames.length;
  const total = Math.max(1, Math.floor(steps));
  const columns: number[] = [];
  for (let step = 0; step < total; step += 1) columns.push(preview.frames[Math.min(count - 1, Math.floor((step * count) / total))] ?? 0);
  return columns;
}

// The easing that plays `keyframes` one step each.
export function previewEasing(keyframes: Keyframe[]): string {
  return `steps(${Math.max(1, keyframes.length - 1)})`;
}

// Steps of the shared grid in one cycle: one per column of the sheet, but
// never closer than MIN_TICK_MS.
export function previewSteps(cycleSeconds: number, columns: number): number {
  const perColumn = Math.max(1, Math.floor(columns));
  return Math.max(1, Math.min(perColumn, Math.floor((cycleSeconds * 1000) / MIN_TICK_MS)));
}

export interface PreviewTimelineEnv {
  // The document timeline's time, in ms.
  now(): number;
}

// The one clock of every card's loop: a start time shared by all of them
// while they run, and the phase they stand at while paused (the window
// hidden, or their panel not shown). Showing the window again starts the
// loops over from the first frame; showing the panel again resumes them.
export function createPreviewTimeline(env: PreviewTimelineEnv) {
  let running = false;
  let startTime = env.now();
  let pausedAt = 0;
  const listeners = new Set<() => void>();
  const notify = () => listeners.forEach((listener) => listener());
  return {
    running: () => running,
    startTime: () => startTime,
    // Elapsed ms of the loops while paused.
    pausedAt: () => pausedAt,
    run(fromStart: boolean) {
      if (running && !fromStart) return;
      const now = env.now();
      startTime = fromStart ? now : now - pausedAt;
      pausedAt = 0;
      running = true;
      notify();
    },
    pause() {
      if (!running) return;
      pausedAt = Math.max(0, env.now() - startTime);
      running = false;
      notify();
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type PreviewTimeline = ReturnType<typeof createPreviewTimeline>;
