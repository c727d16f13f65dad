#!/usr/bin/env node
// Checks the generated sheets the way the pet page will read them: decodes
// each WebP (dwebp, Debian package webp), finds the frames of every row with
// the same transparent-gap rules as the page's frame detection, and compares
// them with the frames the generator drew. Also reports how close any drawn
// pixel comes to a cell border, which must stay clear.
//
//   node tools/spritesheets/check.mjs [--out DIR]

import { execFileSync } from 'node:child_process';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CHARACTERS } from './characters.mjs';
import { CELL_HEIGHT, CELL_WIDTH, frames_per_row, sheet_path } from './generate.mjs';
import { ROWS } from './motion.mjs';

// The generator clips frames 4 px inside each cell; anything closer than 6 px
// to a border would mean a frame was cut off.
const MIN_BORDER_CLEARANCE = 6;

function decode(file) {
  const pam = execFileSync('dwebp', ['-quiet', '-pam', file, '-o', '-'], { maxBuffer: 1 << 28 });
  const end = pam.indexOf('ENDHDR\n');
  const header = pam.subarray(0, end).toString('latin1');
  const field = (name) => Number(new RegExp(`^${name} (\\d+)$`, 'm').exec(header)[1]);
  return { width: field('WIDTH'), height: field('HEIGHT'), pixels: pam.subarray(end + 7) };
}

function cell_metrics(image, cx, cy) {
  const w = CELL_WIDTH;
  const h = CELL_HEIGHT;
  const at = (x, y) => ((cy + y) * image.width + cx + x) * 4;
  const px = image.pixels;
  const bg = [0, 0, 0, 0];
  for (const [x, y] of [[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]]) {
    for (let k = 0; k < 4; k += 1) bg[k] += px[at(x, y) + k] / 4;
  }
  const visible = (i) => {
    const a = px[i + 3];
    if (bg[3] <= 32) return a > 16;
    if (a <= 12) return false;
    const diff = Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]);
    return diff > 52 || Math.abs(a - bg[3]) > 24;
  };
  const inset_x = Math.max(2, Math.floor(0.02 * w));
  const inset_y = Math.max(2, Math.floor(0.02 * h));
  let count = 0;
  let min_x = Infinity;
  let max_x = -1;
  let min_y = Infinity;
  let max_y = -1;
  for (let y = inset_y; y < h - inset_y; y += 1) {
    for (let x = inset_x; x < w - inset_x; x += 1) {
      if (!visible(at(x, y))) continue;
      count += 1;
      min_x = Math.min(min_x, x);
      max_x = Math.max(max_x, x);
      min_y = Math.min(min_y, y);
      max_y = Math.max(max_y, y);
    }
  }
  let gap = 0;
  if (count > 0) {
    const need = Math.max(2, Math.floor(0.01 * w));
    for (let y = h - 1; y >= 0; y -= 1) {
      let row = 0;
      for (let x = 0; x < w; x += 1) if (visible(at(x, y))) row += 1;
      if (row >= need) {
        gap = Math.max(0, h - 1 - y);
        break;
      }
    }
  }
  const content_w = count ? max_x - min_x + 1 : 0;
  const content_h = count ? max_y - min_y + 1 : 0;
  // Clearance: the nearest pixel with any coverage at all to a cell border.
  let clearance = Infinity;
  let side = '';
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) {
      if (px[at(x, y) + 3] === 0) continue;
      const sides = { left: x, top: y, right: w - 1 - x, bottom: h - 1 - y };
      for (const [name, distance] of Object.entries(sides)) {
        if (distance < clearance) {
          clearance = distance;
          side = name;
        }
      }
    }
  }
  return {
    count,
    min_count: Math.max(96, Math.floor(w * h * 0.006)),
    density: count ? count / Math.max(1, content_w * content_h) : 0,
    ratio: count / (w * h),
    content_w,
    content_h,
    gap,
    clearance,
    side,
  };
}

function detect_row(image, row, columns) {
  const cells = [];
  for (let c = 0; c < columns; c += 1) cells.push(cell_metrics(image, c * CELL_WIDTH, row * CELL_HEIGHT));
  let peak = cells[0];
  for (const cell of cells) if (cell.count > peak.count) peak = cell;
  const tightest = cells.reduce((best, cell, c) => (cell.clearance < best.clearance ? { ...cell, column: c } : best), { clearance: Infinity });
  const clearance = tightest.clearance;
  const where = Number.isFinite(clearance) ? ` (column ${tightest.column}, ${tightest.side})` : '';
  if (peak.count < peak.min_count) return { frames: [], gaps: [], clearance, where };
  const candidate = cells.map(
    (cell) =>
      cell.count >= Math.max(cell.min_count, 0.16 * peak.count) &&
      cell.ratio >= Math.max(0.004, 0.18 * peak.ratio) &&
      cell.density >= 0.025 &&
      cell.content_w >= 0.08 * CELL_WIDTH &&
      cell.content_h >= 0.08 * CELL_HEIGHT,
  );
  let best = [];
  let run = [];
  candidate.forEach((ok, c) => {
    if (ok) run.push(c);
    else run = [];
    if (run.length > best.length) best = [...run];
  });
  return { frames: best, gaps: best.map((c) => cells[c].gap), clearance, where };
}

function main() {
  const here = dirname(fileURLToPath(import.meta.url));
  let out = join(resolve(here, '..', '..'), 'web', 'public', 'assets');
  if (process.argv[2] === '--out' && process.argv[3]) out = resolve(process.argv[3]);
  let failures = 0;
  for (const character of CHARACTERS) {
    const file = sheet_path(out, character);
    const image = decode(file);
    const columns = Math.min(8, Math.floor(image.width / CELL_WIDTH));
    const rows = Math.min(ROWS.length, Math.floor(image.height / CELL_HEIGHT));
    const expected = frames_per_row(character);
    console.log(`${file}: ${image.width}x${image.height}, ${columns} columns, ${rows} rows`);
    ROWS.forEach((name, r) => {
      const result = detect_row(image, r, columns);
      const wanted = Array.from({ length: expected[r] }, (_, k) => k);
      const ok = result.frames.join() === wanted.join() && result.clearance >= MIN_BORDER_CLEARANCE;
      if (!ok) failures += 1;
      console.log(
        `  ${ok ? 'ok  ' : 'FAIL'} ${name.padEnd(9)} frames ${result.frames.join(',') || '-'}` +
          ` (want ${expected[r]}), foot gaps ${result.gaps.join(',')}, border clearance ${result.clearance}${result.where}`,
      );
    });
  }
  if (failures) {
    console.error(`${failures} row(s) do not match`);
    process.exit(1);
  }
}

main();
