#!/usr/bin/env node
// Prints how long the answer readers the pages share (markers, summary,
// bubble text) take on long and hostile answers, in milliseconds: each case
// is read a few times and the slowest and median runs are printed. The
// readers are bundled from the pages' sources with esbuild, so no build of
// the program is needed.
//   node tools/bench/answer-markers.mjs [repeats]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = new URL('../..', import.meta.url).pathname;
const require = createRequire(join(root, 'web', 'package.json'));
const esbuild = require('esbuild');
const repeats = Number(process.argv[2] ?? 5);

const out = mkdtempSync(join(tmpdir(), 'mirevan-bench-markers-'));
try {
  const file = join(out, 'answerMarkers.mjs');
  await esbuild.build({
    entryPoints: [join(root, 'web', 'src', 'shared', 'answerMarkers.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: file,
    logLevel: 'silent',
  });
  const { extractAiAnswerParts, compactAnswerSummary } = await import(pathToFileURL(file).href);
  const spaces = (n) => ' '.repeat(n);
  const cases = [
    ['unclosed osd marker + 3,000 spaces', `answer [[mirevan_osd:${spaces(3000)}`],
    ['unclosed osd marker + 100,000 spaces', `answer [[mirevan_osd:${spaces(100_000)}`],
    ['unclosed summary marker + 100,000 blanks and tabs', `[[ mirevan_summary : ${' \t'.repeat(50_000)}x`],
    ['100,000 spaces then a line feed-less end', `text${spaces(100_000)}end`],
    ['20,000 marker openings', '[[mirevan_osd: x=1 '.repeat(20_000)],
    ['marker with 1 MB of spaces inside', `[[mirevan_summary: text=${spaces(1_000_000)}]]`],
    ['3 MB plain answer', 'A line of an ordinary answer with words.\n'.repeat(75_000)],
    ['3 MB of spaces', spaces(3_000_000)],
    ['3 MB of "[[" openings', '[['.repeat(1_500_000)],
    ['3 MB answer with 5 markers', `${'word '.repeat(600_000)}\n[[mirevan_osd:{"x":1,"y":2}]]`.repeat(1) + '[[mirevan_summary:{"text":"done"}]]'],
  ];
  for (const [name, answer] of cases) {
    const times = [];
    for (let i = 0; i < repeats; i += 1) {
      const start = performance.now();
      const parts = extractAiAnswerParts(answer);
      compactAnswerSummary(parts.detail);
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`${name.padEnd(52)} ${String(answer.length).padStart(8)} chars  median ${median.toFixed(1).padStart(8)} ms  max ${times.at(-1).toFixed(1).padStart(8)} ms`);
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
