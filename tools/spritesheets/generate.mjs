#!/usr/bin/env node
// Draws the built-in avatar spritesheets and the fallback sheet.
//
//   node tools/spritesheets/generate.mjs [--out DIR] [--contact DIR]
//
// Every frame is drawn as SVG from vector shapes, the whole sheet is rendered
// with rsvg-convert (Debian: librsvg2-bin) and encoded as lossless WebP with
// alpha by cwebp (Debian: webp). Nothing is random, so the same tools give the
// same files. --out defaults to web/public/assets of this repository;
// --contact also writes PNG previews on a checkerboard with the cell grid and
// the floor line, for looking at the art.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CHARACTERS, SHARED_DEFS } from './characters.mjs';
import { ROWS, frame_count, pose_for } from './motion.mjs';
import { OUTLINE, circle, group, heart, n, path, sparkle, star, stroke } from './svg.mjs';

export const CELL_WIDTH = 192;
export const CELL_HEIGHT = 208;
// Where the feet stand inside a cell, and the clip that keeps every frame
// clear of the cell borders so neighbouring frames never touch.
const FLOOR_Y = 196;
const CLIP_INSET = 4;

const here = dirname(fileURLToPath(import.meta.url));
const repo_root = resolve(here, '..', '..');

export function sheet_path(out_dir, character) {
  return character.dir ? join(out_dir, character.dir, 'spritesheet.webp') : join(out_dir, 'spritesheet.webp');
}

// Frames drawn per row, in row order.
export function frames_per_row(character) {
  return ROWS.map((row) => frame_count(row, character.columns));
}

function floor_effect(effect) {
  switch (effect.type) {
    case 'streak':
      return path(`M${n(effect.x)},${n(effect.y)} L${n(effect.x - effect.length)},${n(effect.y)}`, 'none', stroke(5, '#b3c4dc'));
    case 'dust':
      return (
        circle(effect.x, effect.y, effect.r, '#f1ebe1', stroke(2.5, '#b5a894')) +
        circle(effect.x - effect.r * 0.9, effect.y + effect.r * 0.25, effect.r * 0.6, '#f1ebe1', stroke(2.5, '#b5a894'))
      );
    case 'sparkle':
      return sparkle(effect.x, effect.y, effect.size, effect.colour);
    case 'heart':
      return heart(effect.x, effect.y, effect.size);
    default:
      return '';
  }
}

function head_effect(effect, head) {
  const x = head.x + effect.dx;
  const y = head.top + effect.dy;
  if (effect.type === 'star') return star(x, y, effect.r, effect.spin);
  if (effect.type === 'sweat') {
    return path(`M${n(x)},${n(y - 10)} C${n(x + 7)},${n(y - 1)} ${n(x + 7)},${n(y + 6)} ${n(x)},${n(y + 6)} C${n(x - 7)},${n(y + 6)} ${n(x - 7)},${n(y - 1)} ${n(x)},${n(y - 10)} Z`, '#a6e0ff', stroke(2.6));
  }
  return '';
}

function thinking_dots(count, character, pose) {
  let out = '';
  const y = character.head.top * character.scale + pose.y + 14;
  for (let k = 0; k < count; k += 1) out += circle(56 + 11 * k, y - 5 * k, 4.5, OUTLINE);
  return out;
}

function frame_svg(character, pose) {
  const behind = pose.effects.filter((e) => e.type === 'streak' || e.type === 'dust').map(floor_effect).join('');
  const front = pose.effects
    .map((e) => (e.type === 'dots' ? thinking_dots(e.count, character, pose) : e.type === 'streak' || e.type === 'dust' ? '' : floor_effect(e)))
    .join('');
  const figure = character.draw(pose) + pose.head_effects.map((e) => head_effect(e, character.head)).join('');
  const placed = group(`translate(${n(pose.x)} ${n(pose.y)}) rotate(${n(pose.rot)})`, group(`scale(${n(character.scale)})`, figure));
  return group(`translate(${CELL_WIDTH / 2 + (character.offset_x ?? 0)} ${FLOOR_Y})`, behind + placed + front);
}

export function sheet_svg(character) {
  const width = character.columns * CELL_WIDTH;
  const height = ROWS.length * CELL_HEIGHT;
  let cells = '';
  ROWS.forEach((row, r) => {
    const count = frame_count(row, character.columns);
    for (let c = 0; c < count; c += 1) {
      // The left-running row is the right-running row mirrored.
      const pose = pose_for(row === 'run_left' ? 'run_right' : row, c, count, character.style);
      let frame = frame_svg(character, pose);
      if (row === 'run_left') frame = group(`translate(${CELL_WIDTH} 0) scale(-1 1)`, frame);
      cells += `<g transform="translate(${c * CELL_WIDTH} ${r * CELL_HEIGHT})" clip-path="url(#cell)">${frame}</g>\n`;
    }
  });
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">\n` +
    `<defs>${SHARED_DEFS}<clipPath id="cell"><rect x="${CLIP_INSET}" y="${CLIP_INSET}" width="${CELL_WIDTH - 2 * CLIP_INSET}" height="${CELL_HEIGHT - 2 * CLIP_INSET}"/></clipPath></defs>\n` +
    cells +
    '</svg>\n'
  );
}

function contact_svg(character, png) {
  const width = character.columns * CELL_WIDTH;
  const height = ROWS.length * CELL_HEIGHT;
  let grid = '';
  for (let c = 0; c <= character.columns; c += 1) grid += `<line x1="${c * CELL_WIDTH}" y1="0" x2="${c * CELL_WIDTH}" y2="${height}" stroke="#e04040" stroke-width="2"/>`;
  for (let r = 0; r <= ROWS.length; r += 1) grid += `<line x1="0" y1="${r * CELL_HEIGHT}" x2="${width}" y2="${r * CELL_HEIGHT}" stroke="#e04040" stroke-width="2"/>`;
  for (let r = 0; r < ROWS.length; r += 1) {
    const y = r * CELL_HEIGHT + FLOOR_Y + 0.5;
    grid += `<line x1="0" y1="${y}" x2="${width}" y2="${y}" stroke="#2f9e44" stroke-width="1" stroke-dasharray="6 4"/>`;
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="${width}" height="${height}">` +
    '<defs><pattern id="checker" width="24" height="24" patternUnits="userSpaceOnUse"><rect width="24" height="24" fill="#f4f4f4"/><rect width="12" height="12" fill="#dedede"/><rect x="12" y="12" width="12" height="12" fill="#dedede"/></pattern></defs>' +
    `<rect width="${width}" height="${height}" fill="url(#checker)"/>` +
    `<image width="${width}" height="${height}" xlink:href="data:image/png;base64,${png.toString('base64')}"/>` +
    grid +
    '</svg>'
  );
}

function run(tool, args) {
  try {
    execFileSync(tool, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    if (error.code === 'ENOENT') {
      throw new Error(`${tool} is not installed (Debian packages: librsvg2-bin for rsvg-convert, webp for cwebp)`);
    }
    throw new Error(`${tool} failed: ${error.stderr ? error.stderr.toString().trim() : error.message}`);
  }
}

function parse_args(argv) {
  const options = { out: join(repo_root, 'web', 'public', 'assets'), contact: null };
  for (let i = 0; i < argv.length; i += 1) {
    const value = argv[i + 1];
    if ((argv[i] === '--out' || argv[i] === '--contact') && value) {
      options[argv[i].slice(2)] = resolve(value);
      i += 1;
    } else {
      throw new Error(`usage: generate.mjs [--out DIR] [--contact DIR] (unexpected ${argv[i]})`);
    }
  }
  return options;
}

function main() {
  const options = parse_args(process.argv.slice(2));
  const work = mkdtempSync(join(tmpdir(), 'mirevan-sprites-'));
  try {
    for (const character of CHARACTERS) {
      const svg_file = join(work, `${character.id}.svg`);
      const png_file = join(work, `${character.id}.png`);
      writeFileSync(svg_file, sheet_svg(character));
      run('rsvg-convert', ['--format', 'png', '--output', png_file, svg_file]);
      const target = sheet_path(options.out, character);
      mkdirSync(dirname(target), { recursive: true });
      run('cwebp', ['-quiet', '-lossless', '-z', '9', '-metadata', 'none', png_file, '-o', target]);
      if (options.contact) {
        mkdirSync(options.contact, { recursive: true });
        const contact_file = join(work, `${character.id}-contact.svg`);
        writeFileSync(contact_file, contact_svg(character, readFileSync(png_file)));
        run('rsvg-convert', ['--format', 'png', '--output', join(options.contact, `${character.id}.png`), contact_file]);
      }
      const frames = frames_per_row(character).join(' ');
      console.log(`${target}: ${character.columns} x ${ROWS.length} cells, frames per row ${frames}`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (error) {
    console.error(`error: ${error.message}`);
    process.exit(1);
  }
}
