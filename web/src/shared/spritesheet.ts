// Frame detection for avatar spritesheets. A sheet is a grid of equal cells,
// one row per action and one column per animation frame; rows hold different
// numbers of frames and the character's feet do not always reach the bottom
// of the cell. The detector looks at the pixels once per load and reports,
// for every row, which columns hold real frames and how much empty space lies
// under the feet.
//
// The detection itself works on raw RGBA pixels and is pure. Loading the image
// (fetching, decoding, drawing it to a canvas) is done by a loader that the
// page passes in, so this module never touches the DOM.

export interface SpriteFrameData {
  // Columns and rows present in the image, at most the configured grid.
  columns: number;
  rows: number;
  // Smallest gap under the feet over all detected frames, in cell pixels.
  footOffsetY: number;
  // One entry per configured row: the row's smallest gap, 0 without frames.
  footOffsetsByRow: number[];
  // One entry per configured row: the column indexes that are frames,
  // ascending and consecutive; empty when the row has none.
  framesByRow: number[][];
}

export interface CellGeometry {
  width: number;
  height: number;
  columns: number;
  rows: number;
}

// Raw 8-bit RGBA pixels, row by row, as a canvas hands them out.
export interface RgbaPixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

// A spritesheet image loaded by the page's glue code.
export interface LoadedSpriteImage {
  readonly width: number;
  readonly height: number;
  // Draws the whole image at its natural size and reads its pixels back.
  readPixels(): RgbaPixels;
  // Releases what the load holds (an object URL). Called once, as soon as the
  // image has been drawn or turned out to be too small.
  release(): void;
}

// Loads one spritesheet; rejects with "No spritesheet source" for an empty
// source and with "Failed to load <source>" when the image does not load.
export type SpriteImageLoader = (source: string) => Promise<LoadedSpriteImage>;

export interface SpritesheetLog {
  warn(...args: unknown[]): void;
}

// Sources that are loaded as they are; any other source is fetched first and
// loaded from a local object URL.
export function spriteSourceNeedsPreload(source: string): boolean {
  return !(source.startsWith('./') || source.startsWith('data:') || source.startsWith('blob:'));
}

function wholeAtLeastOne(value: number): number {
  const whole = Math.floor(value);
  return Number.isFinite(whole) && whole >= 1 ? whole : 1;
}

// The record used before anything is detected: only frame 0 of row 0, no
// foot offsets. Both lists have one entry per configured row.
export function emptySpriteFrameData(
  geometry: CellGeometry,
  columns: number = geometry.columns,
  rows: number = geometry.rows,
): SpriteFrameData {
  const configuredRows = wholeAtLeastOne(geometry.rows);
  return {
    columns: wholeAtLeastOne(columns),
    rows: wholeAtLeastOne(rows),
    footOffsetY: 0,
    footOffsetsByRow: new Array<number>(configuredRows).fill(0),
    framesByRow: Array.from({ length: configuredRows }, (_, row) => (row === 0 ? [0] : [])),
  };
}

// True when at least one row has a detected frame.
export function spriteFrameDataHasContent(data: SpriteFrameData | null | undefined): boolean {
  return Array.isArray(data?.framesByRow) && data.framesByRow.some((frames) => Array.isArray(frames) && frames.length > 0);
}

// ---------------------------------------------------------------------------
// Cell metrics

export interface CellMetrics {
  visible: number;
  minVisible: number;
  bottomGap: number;
  contentWidth: number;
  contentHeight: number;
  density: number;
  wholeRatio: number;
}

// Measures the cell of w x h pixels whose top-left corner is (left, top).
export function measureSpriteCell(image: RgbaPixels, left: number, top: number, w: number, h: number): CellMetrics {
  const data = image.data;
  const stride = image.width * 4;
  const at = (x: number, y: number) => (top + y) * stride + (left + x) * 4;

  // The background is the average of the four corners.
  const corners = [at(0, 0), at(w - 1, 0), at(0, h - 1), at(w - 1, h - 1)];
  const bg = [0, 1, 2, 3].map((channel) => corners.reduce((sum, index) => sum + data[index + channel], 0) / 4);
  const [bgR, bgG, bgB, bgA] = bg;
  const transparentBackground = bgA <= 32;

  const isVisible = (index: number): boolean => {
    const alpha = data[index + 3];
    if (transparentBackground) return alpha > 16;
    if (alpha <= 12) return false;
    const colourDistance =
      Math.abs(data[index] - bgR) + Math.abs(data[index + 1] - bgG) + Math.abs(data[index + 2] - bgB);
    return colourDistance > 52 || Math.abs(alpha - bgA) > 24;
  };

  const minVisible = Math.max(96, Math.floor(w * h * 0.006));
  const insetX = Math.max(2, Math.floor(0.02 * w));
  const insetY = Math.max(2, Math.floor(0.02 * h));

  let visible = 0;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (let y = insetY; y < h - insetY; y += 1) {
    let index = at(insetX, y);
    for (let x = insetX; x < w - insetX; x += 1, index += 4) {
      if (!isVisible(index)) continue;
      visible += 1;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
  }

  // The feet: the lowest row (over the full width) that holds enough visible
  // pixels, so a stray pixel line does not count.
  let bottomGap = 0;
  if (visible > 0) {
    const needed = Math.max(2, Math.floor(0.01 * w));
    for (let y = h - 1; y >= 0; y -= 1) {
      let count = 0;
      let index = at(0, y);
      for (let x = 0; x < w && count < needed; x += 1, index += 4) {
        if (isVisible(index)) count += 1;
      }
      if (count >= needed) {
        bottomGap = Math.max(0, h - 1 - y);
        break;
      }
    }
  }

  const contentWidth = visible > 0 ? maxX - minX + 1 : 0;
  const contentHeight = visible > 0 ? maxY - minY + 1 : 0;
  return {
    visible,
    minVisible,
    bottomGap,
    contentWidth,
    contentHeight,
    density: visible > 0 ? visible / Math.max(1, contentWidth * contentHeight) : 0,
    wholeRatio: visible / (w * h),
  };
}

// ---------------------------------------------------------------------------
// Row detection

interface RowFrames {
  frames: number[];
  bottomGaps: number[];
}

// Picks the frames of one row from its cells' metrics: the cells that look
// like frames next to the row's strongest cell, then the longest run of
// consecutive ones (the leftmost on a tie).
export function selectRowFrames(cells: readonly CellMetrics[], cellWidth: number, cellHeight: number): RowFrames {
  if (cells.length === 0) return { frames: [], bottomGaps: [] };
  let peak = cells[0];
  for (const cell of cells) if (cell.visible > peak.visible) peak = cell;
  if (peak.visible < peak.minVisible) return { frames: [], bottomGaps: [] };

  const isCandidate = (cell: CellMetrics) =>
    cell.visible >= Math.max(cell.minVisible, 0.16 * peak.visible) &&
    cell.wholeRatio >= Math.max(0.004, 0.18 * peak.wholeRatio) &&
    cell.density >= 0.025 &&
    cell.contentWidth >= 0.08 * cellWidth &&
    cell.contentHeight >= 0.08 * cellHeight;

  let bestStart = -1;
  let bestLength = 0;
  let runStart = -1;
  cells.forEach((cell, column) => {
    if (!isCandidate(cell)) {
      runStart = -1;
      return;
    }
    if (runStart < 0) runStart = column;
    const length = column - runStart + 1;
    if (length > bestLength) {
      bestStart = runStart;
      bestLength = length;
    }
  });

  const frames = Array.from({ length: bestLength }, (_, i) => bestStart + i);
  return { frames, bottomGaps: frames.map((column) => cells[column].bottomGap) };
}

// The grid present in an image: the configured grid cut to the whole cells
// that fit. Either number may be below 1 for an image smaller than one cell.
export function presentSpriteGrid(imageWidth: number, imageHeight: number, geometry: CellGeometry) {
  const cellWidth = Math.floor(geometry.width);
  const cellHeight = Math.floor(geometry.height);
  if (!(cellWidth >= 1 && cellHeight >= 1)) return { columns: 0, rows: 0 };
  return {
    columns: Math.min(wholeAtLeastOne(geometry.columns), Math.floor(imageWidth / geometry.width)),
    rows: Math.min(wholeAtLeastOne(geometry.rows), Math.floor(imageHeight / geometry.height)),
  };
}

function smallestGap(gaps: readonly number[]): number {
  return gaps.length > 0 ? Math.max(0, Math.min(...gaps)) : 0;
}

// Detects the frames of every row of a spritesheet's pixels. An image smaller
// than one cell gives the empty record with one column and one row.
export function detectSpriteFramesInPixels(image: RgbaPixels, geometry: CellGeometry): SpriteFrameData {
  if (image.data.length < image.width * image.height * 4) {
    throw new Error('spritesheet pixel data is shorter than its size');
  }
  const present = presentSpriteGrid(image.width, image.height, geometry);
  if (!(present.columns >= 1 && present.rows >= 1)) return emptySpriteFrameData(geometry, 1, 1);

  // Cell origins and sizes are whole pixels, as a canvas read would take them.
  const cellWidth = Math.floor(geometry.width);
  const cellHeight = Math.floor(geometry.height);
  const configuredRows = wholeAtLeastOne(geometry.rows);
  const framesByRow: number[][] = [];
  const footOffsetsByRow: number[] = [];
  const allGaps: number[] = [];

  for (let row = 0; row < configuredRows; row += 1) {
    if (row >= present.rows) {
      framesByRow.push([]);
      footOffsetsByRow.push(0);
      continue;
    }
    const top = Math.floor(row * geometry.height);
    const cells: CellMetrics[] = [];
    for (let column = 0; column < present.columns; column += 1) {
      cells.push(measureSpriteCell(image, Math.floor(column * geometry.width), top, cellWidth, cellHeight));
    }
    const { frames, bottomGaps } = selectRowFrames(cells, cellWidth, cellHeight);
    framesByRow.push(frames);
    footOffsetsByRow.push(smallestGap(bottomGaps));
    allGaps.push(...bottomGaps);
  }

  return {
    columns: present.columns,
    rows: present.rows,
    footOffsetY: smallestGap(allGaps),
    footOffsetsByRow,
    framesByRow,
  };
}

// Loads a spritesheet through the given loader and detects its frames. An
// empty source gives the empty record without loading anything; a load or
// pixel-read failure rejects, and the caller falls back.
export async function detectSpriteFrameData(
  source: string,
  geometry: CellGeometry,
  loadImage: SpriteImageLoader,
  log: SpritesheetLog = console,
): Promise<SpriteFrameData> {
  if (!source) return emptySpriteFrameData(geometry);
  const image = await loadImage(source);
  let pixels: RgbaPixels;
  try {
    const present = presentSpriteGrid(image.width, image.height, geometry);
    if (!(present.columns >= 1 && present.rows >= 1)) {
      log.warn('spritesheet is smaller than one configured frame');
      return emptySpriteFrameData(geometry, 1, 1);
    }
    pixels = image.readPixels();
  } finally {
    image.release();
  }
  return detectSpriteFramesInPixels(pixels, geometry);
}

// ---------------------------------------------------------------------------
// Remembered detections
//
// Detecting a large sheet's frames decodes it and reads every pixel, about a
// tenth of a second before the pet's first frame. The result depends only on
// the image's bytes and the configured grid, so it is kept in the page's
// storage under a fingerprint of the bytes and used again while the bytes and
// the grid are the same. The sheets that ship with the pages have theirs
// detected when the pages are built (web/shippedSpriteFrames.ts), so a first
// start with a bundled avatar detects nothing.

export const SPRITE_FRAMES_STORAGE_KEY = 'mirevan.spriteFrames';
// How many sheets are remembered (the most recently detected first).
const REMEMBERED_SHEETS = 8;

export interface SpriteFramesStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface RememberedSheet {
  fingerprint: string;
  // Cell width and height, columns, rows.
  grid: [number, number, number, number];
  data: SpriteFrameData;
}

// Set by the page build to the shipped sheets' detections; absent where the
// code runs unbuilt.
declare const __MIREVAN_SHIPPED_SPRITE_FRAMES__: readonly RememberedSheet[] | undefined;

export function shippedSpriteFrames(): readonly RememberedSheet[] {
  return typeof __MIREVAN_SHIPPED_SPRITE_FRAMES__ !== 'undefined' && Array.isArray(__MIREVAN_SHIPPED_SPRITE_FRAMES__)
    ? __MIREVAN_SHIPPED_SPRITE_FRAMES__
    : [];
}

// A 53-bit hash of the bytes and their length (two 32-bit multiply-xor lanes
// over 32-bit words), as hex. Not for security: it tells one sheet's bytes
// from another's.
export function spriteBytesFingerprint(bytes: ArrayBuffer): string {
  const length = bytes.byteLength;
  const words = new Uint32Array(bytes, 0, Math.floor(length / 4));
  const tail = new Uint8Array(bytes, words.length * 4);
  let h1 = 0xdeadbeef ^ length;
  let h2 = 0x41c6ce57 ^ length;
  const mix = (value: number) => {
    h1 = Math.imul(h1 ^ value, 2654435761);
    h2 = Math.imul(h2 ^ value, 1597334677);
  };
  for (let index = 0; index < words.length; index += 1) mix(words[index]);
  for (let index = 0; index < tail.length; index += 1) mix(tail[index]);
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const hash = 4294967296 * (2097151 & h2) + (h1 >>> 0);
  return `${hash.toString(16)}-${length.toString(16)}`;
}

function gridOf(geometry: CellGeometry): [number, number, number, number] {
  return [geometry.width, geometry.height, geometry.columns, geometry.rows];
}

const isWholeAtLeast = (value: unknown, least: number): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= least;

// A stored record that has the shape a detection gives for this grid, else
// null.
function validFrameData(value: unknown, geometry: CellGeometry): SpriteFrameData | null {
  if (typeof value !== 'object' || value === null) return null;
  const data = value as Partial<SpriteFrameData>;
  const rows = wholeAtLeastOne(geometry.rows);
  const { columns, footOffsetsByRow, framesByRow } = data;
  if (!isWholeAtLeast(columns, 1) || !isWholeAtLeast(data.rows, 1) || !isWholeAtLeast(data.footOffsetY, 0)) return null;
  if (!Array.isArray(footOffsetsByRow) || footOffsetsByRow.length !== rows) return null;
  if (!footOffsetsByRow.every((gap) => isWholeAtLeast(gap, 0))) return null;
  if (!Array.isArray(framesByRow) || framesByRow.length !== rows) return null;
  const validRow = (frames: unknown) =>
    Array.isArray(frames) &&
    frames.every((column, index) => isWholeAtLeast(column, 0) && column < columns && (index === 0 || column === frames[index - 1] + 1));
  if (!framesByRow.every(validRow)) return null;
  return { columns, rows: data.rows, footOffsetY: data.footOffsetY, footOffsetsByRow, framesByRow };
}

function rememberedSheets(store: SpriteFramesStore): RememberedSheet[] {
  try {
    const stored: unknown = JSON.parse(store.getItem(SPRITE_FRAMES_STORAGE_KEY) ?? '[]');
    return Array.isArray(stored) ? (stored as RememberedSheet[]) : [];
  } catch {
    return [];
  }
}

const sameGrid = (grid: unknown, geometry: CellGeometry) =>
  Array.isArray(grid) && grid.length === 4 && gridOf(geometry).every((value, index) => grid[index] === value);

const sameSheet = (sheet: RememberedSheet | null | undefined, fingerprint: string, geometry: CellGeometry) =>
  sheet?.fingerprint === fingerprint && sameGrid(sheet.grid, geometry);

// The frames detected earlier in the sheet with these bytes on this grid:
// those shipped with the pages, else those the page storage remembers; null
// when there are none (or the record is unusable).
export function recalledSpriteFrames(
  store: SpriteFramesStore | null,
  fingerprint: string,
  geometry: CellGeometry,
  shipped: readonly RememberedSheet[] = shippedSpriteFrames(),
): SpriteFrameData | null {
  const entry =
    shipped.find((sheet) => sameSheet(sheet, fingerprint, geometry)) ??
    (store ? rememberedSheets(store).find((sheet) => sameSheet(sheet, fingerprint, geometry)) : undefined);
  return entry ? validFrameData(entry.data, geometry) : null;
}

// The fingerprint of a sheet's bytes as `readBytes` gives them; null when
// they cannot be read (or there is no reader).
export async function spriteSheetFingerprint(
  readBytes: ((source: string) => Promise<ArrayBuffer | null>) | undefined,
  source: string,
): Promise<string | null> {
  const bytes = await readBytes?.(source).catch(() => null);
  return bytes ? spriteBytesFingerprint(bytes) : null;
}

// The frames of a sheet: those recalled for its bytes (shipped with the
// pages or remembered by the page storage) unless `recall` is false, else
// detected through `loadImage` and remembered when any are found. Rejects
// as `detectSpriteFrameData` does.
export async function recallOrDetectSpriteFrames(
  sheet: { source: string; fingerprint: string | null; geometry: CellGeometry },
  deps: { store: SpriteFramesStore | null; loadImage: SpriteImageLoader; log?: SpritesheetLog },
  recall = true,
): Promise<{ data: SpriteFrameData; recalled: boolean }> {
  const { source, fingerprint, geometry } = sheet;
  const known = recall && fingerprint ? recalledSpriteFrames(deps.store, fingerprint, geometry) : null;
  if (known) return { data: known, recalled: true };
  const data = await detectSpriteFrameData(source, geometry, deps.loadImage, deps.log);
  if (fingerprint && spriteFrameDataHasContent(data)) rememberSpriteFrames(deps.store, fingerprint, geometry, data);
  return { data, recalled: false };
}

// Remembers a detection; a storage that refuses it is left as it is.
export function rememberSpriteFrames(
  store: SpriteFramesStore | null,
  fingerprint: string,
  geometry: CellGeometry,
  data: SpriteFrameData,
): void {
  if (!store) return;
  const others = rememberedSheets(store).filter((sheet) => !sameSheet(sheet, fingerprint, geometry));
  const sheets = [{ fingerprint, grid: gridOf(geometry), data }, ...others].slice(0, REMEMBERED_SHEETS);
  try {
    store.setItem(SPRITE_FRAMES_STORAGE_KEY, JSON.stringify(sheets));
  } catch {
    // Full or unavailable: the next start detects again.
  }
}
