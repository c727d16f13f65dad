#!/usr/bin/env node
// Checks the generated sheets the way the pet page will read them: decodes
// each WebP (dwebp, Debian package webp), finds the frames of every row with
// the page's own frame detection, and compares
// them with the frames the generator drew. Also reports how close any drawn
// pixel comes to a cell border, which must stay clear.
//
//   node tools/spritesheets/check.mjs [--out DIR]

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CHARACTERS } from './characters.mjs';
import { CELL_HEIGHT, CELL_WIDTH, frames_per_row, sheet_path } from './generate.mjs';
import { ROWS } from './motion.mjs';
import { decodeWebp } from '../../web/webpPixels.mjs';

// The generator clips frames 4 px inside each cell; anything closer than 6 px
// to a border would mean a frame was cut off.
const MIN_BORDER_CLEARANCE = 6;

// The page's own frame detection (web/src/shared/spritesheet.ts), compiled
// with the pages' esbuild, so that the check cannot drift from what the page
// does with a sheet.
async function page_detection() {
  const web = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
  const require = createRequire(join(web, 'package.json'));
  const esbuild = require('esbuild');
  const source = readFileSync(join(web, 'src', 'shared', 'spritesheet.ts'), 'utf8');
  const { code } = esbuild.transformSync(source, { loader: 'ts', format: 'esm' });
  return import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
}

// How close any pixel with coverage at all comes to a border of the cell.
function border_clearance(image, cx, cy) {
  let clearance = Infinity;
  let side = '';
  for (let y = 0; y < CELL_HEIGHT; y += 1) {
    for (let x = 0; x < CELL_WIDTH; x += 1) {
      if (image.data[((cy + y) * image.width + cx + x) * 4 + 3] === 0) continue;
      const sides = { left: x, top: y, right: CELL_WIDTH - 1 - x, bottom: CELL_HEIGHT - 1 - y };
      for (const [name, distance] of Object.entries(sides)) {
        if (distance < clearance) {
          clearance = distance;
          side = name;
        }
      }
    }
  }
  return { clearance, side };
}

function detect_row(detection, image, row, columns) {
  const cells = [];
  const borders = [];
  for (let c = 0; c < columns; c += 1) {
    cells.push(detection.measureSpriteCell(image, c * CELL_WIDTH, row * CELL_HEIGHT, CELL_WIDTH, CELL_HEIGHT));
    borders.push(border_clearance(image, c * CELL_WIDTH, row * CELL_HEIGHT));
  }
  const tightest = borders.reduce((best, cell, c) => (cell.clearance < best.clearance ? { ...cell, column: c } : best), { clearance: Infinity });
  const clearance = tightest.clearance;
  const where = Number.isFinite(clearance) ? ` (column ${tightest.column}, ${tightest.side})` : '';
  const { frames, bottomGaps } = detection.selectRowFrames(cells, CELL_WIDTH, CELL_HEIGHT);
  return { frames, gaps: bottomGaps, clearance, where };
}

async function main() {
  const detection = await page_detection();
  const here = dirname(fileURLToPath(import.meta.url));
  let out = join(resolve(here, '..', '..'), 'web', 'public', 'assets');
  if (process.argv[2] === '--out' && process.argv[3]) out = resolve(process.argv[3]);
  let failures = 0;
  for (const character of CHARACTERS) {
    const file = sheet_path(out, character);
    const image = decodeWebp(file);
    const columns = Math.min(8, Math.floor(image.width / CELL_WIDTH));
    const rows = Math.min(ROWS.length, Math.floor(image.height / CELL_HEIGHT));
    const expected = frames_per_row(character);
    console.log(`${file}: ${image.width}x${image.height}, ${columns} columns, ${rows} rows`);
    ROWS.forEach((name, r) => {
      const result = detect_row(detection, image, r, columns);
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

await main();
