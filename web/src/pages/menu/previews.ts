// The animated avatar previews of the settings page: the frames of each
// avatar (once per avatar version and frame geometry) and the image a card
// draws from, one clock that drives every card, and the sprite style of one
// card at one moment. A shipped sheet's card draws from a small image of only
// the frames it animates, made when the pages are built, so the page never
// decodes that sheet whole (the engine keeps a decoded sheet, 8 to 11 MB,
// for as long as the page lives, shown or hidden).

import {
  detectSpriteFrameData,
  emptySpriteFrameData,
  recalledSpriteFrames,
  rememberSpriteFrames,
  spriteBytesFingerprint,
  spriteFrameDataHasContent,
  type CellGeometry,
  type SpriteFrameData,
  type SpriteFramesStore,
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

// The image of a shipped sheet's preview: the shown row's frames side by
// side, each one preview cell, made when the pages are built.
export interface ShippedPreview {
  fingerprint: string;
  // Cell width and height, columns, rows.
  grid: [number, number, number, number];
  image: string;
}

// Set by the page build; absent where the code runs unbuilt.
declare const __MIREVAN_SHIPPED_PREVIEWS__: readonly ShippedPreview[] | undefined;

export function shippedPreviews(): readonly ShippedPreview[] {
  return typeof __MIREVAN_SHIPPED_PREVIEWS__ !== 'undefined' && Array.isArray(__MIREVAN_SHIPPED_PREVIEWS__)
    ? __MIREVAN_SHIPPED_PREVIEWS__
    : [];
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

// The frames of a sheet: those shipped with the pages or remembered by the
// page storage for these bytes, else detected (and remembered).
async function sheetFrames(
  source: string,
  fingerprint: string | null,
  geometry: CellGeometry,
  deps: PreviewDeps,
): Promise<SpriteFrameData> {
  const known = fingerprint ? recalledSpriteFrames(deps.storage, fingerprint, geometry) : null;
  if (known) return known;
  const data = await detectSpriteFrameData(source, geometry, deps.loadImage, deps.log);
  if (fingerprint && spriteFrameDataHasContent(data)) rememberSpriteFrames(deps.storage, fingerprint, geometry, data);
  return data;
}

async function sheetPreview(source: string | null, geometry: CellGeometry, deps: PreviewDeps): Promise<AvatarPreview> {
  if (!source) throw new Error('No spritesheet source');
  const bytes = await deps.readBytes(source).catch(() => null);
  const fingerprint = bytes ? spriteBytesFingerprint(bytes) : null;
  const found = await sheetFrames(source, fingerprint, geometry, deps);
  if (!spriteFrameDataHasContent(found)) return { frames: previewFrames(emptySpriteFrameData(geometry)), strip: null, source };
  const strip = fingerprint ? shippedPreviewImage(deps.shipped ?? shippedPreviews(), fingerprint, geometry) : null;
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

// The style of a card's sprite showing column `frame` of `row`: from the
// strip, which holds only the row's frames, or else from the whole sheet.
export function previewSpriteStyle(preview: PreviewFrames, frame: number, frameHeight: number, strip = false): SpriteStyle {
  const { data, row, frames } = preview;
  const rowOffset = data.footOffsetsByRow[row];
  let foot = typeof rowOffset === 'number' ? rowOffset : data.footOffsetY;
  if (typeof foot !== 'number' || !Number.isFinite(foot)) foot = 0;
  const height = Math.max(1, frameHeight);
  foot = Math.min(Math.max(foot, 0), height - 1);
  const shift = (foot * PREVIEW_HEIGHT) / height;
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
