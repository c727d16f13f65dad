#!/usr/bin/env node
// Where the program's memory goes as its windows are opened: starts the
// resting pet (pet-scenarios.mjs), then shows each auxiliary window once
// (until its page has loaded) and hides it again, one at a time, and after
// each step prints the PSS and private memory of every process of the
// program, the web process's private memory by kind (measure.mjs,
// memoryByKind) and the UI process's, and again 70 s after the last hide
// (the windows whose pages keep nothing a user would miss are released a
// minute after they were hidden).
//   node tools/bench/memory-windows.mjs [seconds to settle after each step, default 5] [window label ...]
// The windows default to all seven, in the order of the windows-opened
// scenario.
import { sleep } from '../../e2e/harness.mjs';
import { loadAverage, memoryByKind, memoryKilobytes, processTree } from './measure.mjs';
import { openWindowOnce, WINDOW_SHOWS, withPet } from './pet-scenarios.mjs';

const settle = Number(process.argv[2] ?? 5);
const labels = process.argv.slice(3);
const shows = labels.length === 0 ? WINDOW_SHOWS : labels.map((label) => {
  const entry = WINDOW_SHOWS.find(([known]) => known === label);
  if (!entry) throw new Error(`unknown window ${label}: ${WINDOW_SHOWS.map(([known]) => known).join(', ')}`);
  return entry;
});
if (!(settle >= 0)) throw new Error('usage: node tools/bench/memory-windows.mjs [settle seconds >= 0] [window label ...]');

const mb = (kb) => (kb / 1024).toFixed(1);
const KINDS = ['anonymous', 'malloc', 'code', 'shared buffers', 'files'];

function snapshot(pid) {
  const rows = [...processTree(pid)].map(([child, info]) => ({ pid: child, comm: info.comm, ...memoryKilobytes(child), kinds: memoryByKind(child) }));
  const total = (key) => rows.reduce((sum, row) => sum + row[key], 0);
  return { rows, pss: total('pss'), private: total('private') };
}

function print(step, figures, before) {
  const web = figures.rows.find((row) => row.comm.startsWith('WebKitWebProces'));
  const ui = figures.rows.find((row) => row.pid === figures.rows[0].pid);
  const delta = before ? ` (${figures.private >= before.private ? '+' : ''}${mb(figures.private - before.private)} private)` : '';
  console.log(`${step}: PSS ${mb(figures.pss)} MB, private ${mb(figures.private)} MB${delta}; load average ${loadAverage().toFixed(2)}`);
  for (const row of figures.rows) {
    if (row.pss === 0) continue;
    console.log(`  ${row.comm.padEnd(18)} PSS ${mb(row.pss).padStart(6)}  private ${mb(row.private).padStart(6)}`);
  }
  const kinds = (row) => KINDS.map((kind) => `${kind} ${mb(row?.kinds?.[kind]?.private ?? 0)}`).join(', ');
  console.log(`  web process private MB: ${kinds(web)}`);
  console.log(`  UI process private MB: ${kinds(ui)}`);
}

await withPet('resting', async (pet, screen) => {
  let previous = snapshot(pet.pid);
  print('resting, no window opened', previous);
  for (const entry of shows) {
    await openWindowOnce(screen, pet.app, entry);
    await sleep(settle * 1000);
    const figures = snapshot(pet.pid);
    print(`${entry[0]} opened and hidden`, figures, previous);
    previous = figures;
  }
  // The windows whose pages keep nothing a user would miss are released a
  // minute after they were hidden.
  await sleep(70000);
  print('70 s later', snapshot(pet.pid), previous);
});
