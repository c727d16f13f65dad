#!/usr/bin/env node
// What the screen tutor's markers cost while they show: the resting pet, and
// the same pet with five markers shown (their rings looping, the shell
// drawing them), in turns on one display for 6 s each (within the markers'
// 8 s), as CPU of the program's process tree and of the X server (share of
// one core), with the load average.
//   node tools/bench/markers.mjs [runs, default 3] [bare]
// `bare`: without a compositing manager (the window shaped to the markers).
// MIREVAN_BINARY names another build to measure the same way.
import { readdirSync, readFileSync } from 'node:fs';
import { RESTING_PET_CONFIG, sleep, startApp, startDisplay } from '../../e2e/harness.mjs';
import { cleanUpOnExit, loadAverage, median, processTable, processTree } from './measure.mjs';

const runs = Number(process.argv[2] ?? 3);
const compositor = process.argv[3] !== 'bare';
if (!Number.isInteger(runs) || runs < 1) throw new Error('usage: node tools/bench/markers.mjs [runs >= 1] [bare]');
const SECONDS = 6;
const POINTS = [1, 2, 3, 4, 5].map((n) => ({ x: 150 + n * 180, y: 150 + (n % 2) * 250, label: `Marker ${n}` }));

const screen = await startDisplay({ compositor });
let app = null;
cleanUpOnExit(async () => {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
});

const ticksPerSecond = 100;
// The X server of this display (Xvfb started by the harness).
const xServer = readdirSync('/proc').find((entry) => {
  try {
    return /^\d+$/.test(entry) && readFileSync(`/proc/${entry}/cmdline`, 'utf8').startsWith(`Xvfb\0${screen.display}\0`);
  } catch {
    return false;
  }
});
const ticks = (pids) => {
  const table = processTable();
  return pids.reduce((sum, pid) => sum + (table.get(Number(pid))?.ticks ?? 0), 0);
};

// CPU of the program and of X over the measurement, `during` started first.
async function measure(during) {
  const program = [...processTree(app.proc.child.pid).keys()];
  const before = [ticks(program), ticks([xServer])];
  const startedAt = Date.now();
  await during();
  await sleep(SECONDS * 1000);
  const elapsed = (Date.now() - startedAt) / 1000;
  const share = (now, then) => ((now - then) / ticksPerSecond / elapsed) * 100;
  return { program: share(ticks(program), before[0]), x: share(ticks([xServer]), before[1]) };
}

app = await startApp(screen, { config: RESTING_PET_CONFIG });
await sleep(8000);
const rows = [];
for (let run = 0; run < runs; run += 1) {
  const load = loadAverage();
  const resting = await measure(async () => {});
  const shown = await measure(async () => {
    const answer = await app.invoke('show_screen_osd', { points: POINTS, durationMs: 8000 });
    if (!answer.ok) throw new Error(`show_screen_osd: ${answer.error}`);
  });
  // Until the markers have gone.
  await sleep(3000);
  rows.push({ resting, shown, load });
  console.error(`run ${run + 1}/${runs}: resting ${resting.program.toFixed(1)} % (X ${resting.x.toFixed(1)} %), five markers ${shown.program.toFixed(1)} % (X ${shown.x.toFixed(1)} %); load ${load.toFixed(2)}`);
}
await app.stop();
app.cleanup();
app = null;
await screen.stop();

const figure = (pick) => median(rows.map(pick)).toFixed(1);
console.log(`\`node tools/bench/markers.mjs ${runs}${compositor ? '' : ' bare'}\`, ${compositor ? 'with xcompmgr' : 'without a compositor'}, ${SECONDS} s each, medians of ${runs} runs in turns:`);
console.log(`resting pet ${figure((r) => r.resting.program)} % (X server ${figure((r) => r.resting.x)} %); five markers shown ${figure((r) => r.shown.program)} % (X server ${figure((r) => r.shown.x)} %); load average ${Math.min(...rows.map((r) => r.load)).toFixed(1)} to ${Math.max(...rows.map((r) => r.load)).toFixed(1)}`);
process.exit(0);
