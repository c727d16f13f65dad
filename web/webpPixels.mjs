// A WebP file's RGBA pixels for the build-time tools (the frames of the
// shipped sheets, the sheet generator's check), from dwebp's PAM output
// (Debian package webp; the sheets are lossless, so every decoder gives the
// same pixels).

import { execFileSync } from 'node:child_process';

/**
 * @param {string} file
 * @returns {{ data: Uint8ClampedArray, width: number, height: number }}
 */
export function decodeWebp(file) {
  let pam;
  try {
    pam = execFileSync('dwebp', ['-quiet', '-pam', file, '-o', '-'], { maxBuffer: 1 << 28 });
  } catch (error) {
    throw new Error(`cannot decode ${file} with dwebp (install the "webp" package: scripts/setup): ${String(error)}`);
  }
  const end = pam.indexOf('ENDHDR\n');
  const header = pam.subarray(0, Math.max(end, 0)).toString('latin1');
  const field = (/** @type {string} */ name) => Number(new RegExp(`^${name} (\\d+)$`, 'm').exec(header)?.[1]);
  const width = field('WIDTH');
  const height = field('HEIGHT');
  if (end < 0 || field('DEPTH') !== 4 || !(width > 0 && height > 0)) throw new Error(`dwebp gave no RGBA image for ${file}`);
  const pixels = pam.subarray(end + 'ENDHDR\n'.length);
  return { data: new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, width * height * 4), width, height };
}
