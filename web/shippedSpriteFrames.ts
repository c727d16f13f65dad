// The frames of the spritesheets that ship with the pages, detected when the
// pages are built, so that a first start with a bundled avatar has its
// frames at once. Each sheet under public/assets is decoded with dwebp
// (Debian package webp; the sheets are lossless, so every decoder gives the
// same pixels) and run through the page's own frame detection on the default
// grid; the result has the form of the page storage's remembered detections
// and reaches the pages as a build constant (see vite.config.ts).

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { createDefaultConfig } from './src/shared/config';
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

// A WebP file's RGBA pixels, from dwebp's PAM output.
function decodeWebp(file: string) {
  let pam: Buffer;
  try {
    pam = execFileSync('dwebp', ['-quiet', '-pam', file, '-o', '-'], { maxBuffer: 1 << 28 });
  } catch (error) {
    throw new Error(`cannot decode ${file} with dwebp (install the "webp" package: scripts/setup): ${String(error)}`);
  }
  const end = pam.indexOf('ENDHDR\n');
  const header = pam.subarray(0, end).toString('latin1');
  const field = (name: string) => Number(new RegExp(`^${name} (\\d+)$`, 'm').exec(header)?.[1]);
  const width = field('WIDTH');
  const height = field('HEIGHT');
  if (end < 0 || field('DEPTH') !== 4 || !(width > 0 && height > 0)) throw new Error(`dwebp gave no RGBA image for ${file}`);
  const pixels = pam.subarray(end + 'ENDHDR\n'.length);
  return { data: new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, width * height * 4), width, height };
}

// The detected frames of every sheet below `assetsDir`, keyed by the
// fingerprint the page computes from the bytes it fetches. Sheets in which
// nothing is detected are left out (the page detects them and falls back).
export function detectShippedSpriteFrames(assetsDir: string): RememberedSheet[] {
  const { frame } = createDefaultConfig();
  const grid: RememberedSheet['grid'] = [frame.width, frame.height, frame.columns, frame.rows];
  const sheets: RememberedSheet[] = [];
  for (const file of sheetFiles(assetsDir)) {
    const bytes = readFileSync(file);
    const data = detectSpriteFramesInPixels(decodeWebp(file), frame);
    if (!spriteFrameDataHasContent(data)) {
      console.warn(`shipped sprite frames: no frames found in ${relative(assetsDir, file)}`);
      continue;
    }
    // The fingerprint reads whole 32-bit words from the start of its buffer.
    const copy = new Uint8Array(bytes).buffer;
    sheets.push({ fingerprint: spriteBytesFingerprint(copy), grid, data });
  }
  return sheets;
}
