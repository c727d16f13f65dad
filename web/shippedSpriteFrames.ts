// The frames of the spritesheets that ship with the pages, detected when the
// pages are built, so that a first start with a bundled avatar has its
// frames at once. Each sheet under public/assets is decoded with dwebp
// (Debian package webp; the sheets are lossless, so every decoder gives the
// same pixels) and run through the page's own frame detection on the default
// grid; the result has the form of the page storage's remembered detections
// and reaches the pages as a build constant (see vite.config.ts). The
// settings page's previews get, for each sheet, a small PNG of the frames
// they animate (cut and scaled by dwebp), so that page never decodes a
// bundled sheet whole.

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { createDefaultConfig } from './src/shared/config';
import { decodeWebp } from './webpPixels.mjs';
import { previewFrames, PREVIEW_HEIGHT, PREVIEW_WIDTH, type ShippedPreview } from './src/pages/menu/previews';
import {
  detectSpriteFramesInPixels,
  spriteBytesFingerprint,
  spriteFrameDataHasContent,
  type RememberedSheet,
} from './src/shared/spritesheet';

// Every *.webp below a folder, in a stable order.
function sheetFiles(folder: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: 'utf8' })
    .filter((name) => name.endsWith('.webp'))
    .sort()
    .map((name) => join(folder, name));
}

interface ShippedSheet {
  file: string;
  width: number;
  height: number;
  remembered: RememberedSheet;
}

const detected = new Map<string, ShippedSheet[]>();

// Every sheet below `assetsDir` in which frames are detected, once per build.
function shippedSheets(assetsDir: string): ShippedSheet[] {
  const known = detected.get(assetsDir);
  if (known) return known;
  const { frame } = createDefaultConfig();
  const grid: RememberedSheet['grid'] = [frame.width, frame.height, frame.columns, frame.rows];
  const sheets: ShippedSheet[] = [];
  for (const file of sheetFiles(assetsDir)) {
    const bytes = readFileSync(file);
    const pixels = decodeWebp(file);
    const data = detectSpriteFramesInPixels(pixels, frame);
    if (!spriteFrameDataHasContent(data)) {
      console.warn(`shipped sprite frames: no frames found in ${relative(assetsDir, file)}`);
      continue;
    }
    // The fingerprint reads whole 32-bit words from the start of its buffer.
    const copy = new Uint8Array(bytes).buffer;
    sheets.push({ file, width: pixels.width, height: pixels.height, remembered: { fingerprint: spriteBytesFingerprint(copy), grid, data } });
  }
  detected.set(assetsDir, sheets);
  return sheets;
}

// The detected frames of every sheet below `assetsDir`, keyed by the
// fingerprint the page computes from the bytes it fetches. Sheets in which
// nothing is detected are left out (the page detects them and falls back).
export function detectShippedSpriteFrames(assetsDir: string): RememberedSheet[] {
  return shippedSheets(assetsDir).map((sheet) => sheet.remembered);
}

// Pixel density of the shipped preview images: sharp on a 2x screen, scaled
// down on a 1x one.
const PREVIEW_DENSITY = 2;

// For every shipped sheet, the row its settings preview shows, as a PNG data
// address: the row's frames side by side, each scaled to one preview cell.
export function cutShippedPreviews(assetsDir: string): ShippedPreview[] {
  return shippedSheets(assetsDir).map(({ file, width, height, remembered }) => {
    const { row, frames, data } = previewFrames(remembered.data);
    const cellWidth = width / data.columns;
    const cellHeight = height / data.rows;
    const crop = [frames[0] * cellWidth, row * cellHeight, frames.length * cellWidth, cellHeight].map((value) => String(Math.round(value)));
    const size = [PREVIEW_WIDTH * PREVIEW_DENSITY * frames.length, PREVIEW_HEIGHT * PREVIEW_DENSITY].map(String);
    const png = execFileSync('dwebp', ['-quiet', file, '-crop', ...crop, '-resize', ...size, '-o', '-'], { maxBuffer: 1 << 26 });
    return { fingerprint: remembered.fingerprint, grid: remembered.grid, image: `data:image/png;base64,${png.toString('base64')}` };
  });
}
