#!/usr/bin/env node
// Prints the start-up time of the real program, from the moment it is
// started to the first painted frame of the pet window as X sees it (its
// image read from the display until the sprite's pixels appear), beside the
// same time of the bare reference page (bare_page.cpp), the two started in
// turns on the same display; and the median IPC round trip of a small
// command (get_app_about, called from the pet page). Each start of the
// program is a new user's (a fresh data folder), so the quick-start guide
// opens too; with "configured", each start is a user's who has seen the
// guide, with a resting pet; with "returning", each start is that user's
// again on the same data folder, which one start before the measured ones
// has used (the page's storage and the web caches as a start leaves them).
// Needs the program and the tools built (scripts/build).
//   node tools/bench/foundation.mjs [starts, default 5] [fresh|configured|returning, default fresh]
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { RESTING_PET_CONFIG, sleep, startApp, startDisplay } from '../../e2e/harness.mjs';
import { BARE_PAGE_TITLE, cleanUpOnExit, loadAverage, median, PET_WINDOW_TITLE, startBarePage, stopStraySessions, watchFirstPaint } from './measure.mjs';

const starts = Number(process.argv[2] ?? 5);
const profile = process.argv[3] ?? 'fresh';
if (!Number.isInteger(starts) || starts < 1 || !['fresh', 'configured', 'returning'].includes(profile)) {
  throw new Error('usage: node tools/bench/foundation.mjs [starts >= 1] [fresh|configured|returning]');
}
const appOptions = profile === 'fresh' ? {} : { config: RESTING_PET_CONFIG };
// The returning user's data folder, kept from start to start.
let returningHome = null;
// A start that paints nothing within this time is reported as failed.
const PAINT_TIMEOUT_MS = 30000;

const screen = await startDisplay();
let app = null;
let bare = null;
let watcher = null;
const stopAll = async () => {
  watcher?.stop();
  watcher = null;
  await app?.stop('SIGKILL');
  if (app?.home !== returningHome) app?.cleanup();
  app = null;
  await bare?.stop();
  bare = null;
  // A start that failed half-way left its program behind.
  stopStraySessions();
};
const removeReturningHome = () => {
  if (returningHome) rmSync(returningHome, { recursive: true, force: true });
  returningHome = null;
};
cleanUpOnExit(async () => {
  await stopAll();
  removeReturningHome();
  await screen.stop();
});

// Milliseconds from the start of `launch` to the first painted frame of the
// window titled `title`.
async function timeToFirstPaint(title, launch) {
  watcher = await watchFirstPaint(screen, title, PAINT_TIMEOUT_MS);
  const startedAt = Date.now();
  const launched = launch();
  launched.catch(() => {});
  // A start that fails ends the wait at once.
  const paintedAt = await Promise.race([watcher.painted, launched.then(() => watcher.painted)]);
  await launched;
  return paintedAt - startedAt;
}

// The page's clock is coarse, so each sample times a batch of 100
// sequential calls. The guide, open on a fresh profile, may slow every
// page's calls: the batches stop after 15 s, and the first are left out as
// warm-up.
async function roundTrip() {
  const times = await app.eval('main', `
    const times = [];
    const began = performance.now();
    for (let batch = 0; batch < 30 && performance.now() - began < 15000; batch++) {
      const started = performance.now();
      for (let i = 0; i < 100; i++) await window.__MIREVAN__.core.invoke('get_app_about');
      times.push((performance.now() - started) / 100);
    }
    return times;`);
  return { median: median(times.slice(Math.min(5, times.length - 1))), batches: times.length };
}

const programStarts = [];
const bareStarts = [];
const roundTrips = [];
const batches = [];
const loads = [];
const failures = [];
try {
  if (profile === 'returning') {
    // The start before: the user's earlier session, left to settle a while.
    app = await startApp(screen, appOptions);
    returningHome = app.home;
    await sleep(3000);
    await stopAll();
  }
  for (let run = 0; run < starts; run += 1) {
    loads.push(loadAverage());
    const measureProgram = async () => {
      try {
        // The start before left its control socket behind, and its process
        // may still be going away: a client that found that socket would
        // talk to it instead of the program just started.
        if (returningHome) rmSync(join(returningHome, 'control.sock'), { force: true });
        const options = returningHome ? { ...appOptions, dataDir: returningHome } : appOptions;
        programStarts.push(await timeToFirstPaint(PET_WINDOW_TITLE, async () => { app = await startApp(screen, options); }));
        const trip = await roundTrip();
        roundTrips.push(trip.median);
        batches.push(trip.batches);
      } catch (error) {
        failures.push(`start ${run + 1}, program: ${error.message}`);
      }
      await stopAll();
    };
    const measureBare = async () => {
      try {
        bareStarts.push(await timeToFirstPaint(BARE_PAGE_TITLE, async () => { bare = await startBarePage(screen); }));
      } catch (error) {
        failures.push(`start ${run + 1}, bare page: ${error.message}`);
      }
      await stopAll();
    };
    // In turns: which of the two starts first alternates.
    for (const measure of run % 2 === 0 ? [measureProgram, measureBare] : [measureBare, measureProgram]) {
      await measure();
      await sleep(500);
    }
  }
} finally {
  await stopAll();
  removeReturningHome();
  await screen.stop();
}

const summary = (values) =>
  values.length === 0
    ? 'no successful start'
    : `median ${Math.round(median(values))} ms (min ${Math.round(Math.min(...values))}, max ${Math.round(Math.max(...values))}; ${values.map(Math.round).join(', ')})`;
console.log(`starts: ${starts} of each, in turns; load average at each: ${loads.map((load) => load.toFixed(2)).join(', ')}`);
const profileName = { fresh: 'fresh data folder', configured: 'configured resting pet', returning: 'configured resting pet, started before' }[profile];
console.log(`start-up to the first painted pet frame (seen from X), ${profileName}: ${summary(programStarts)}`);
console.log(`start-up to the bare page's first painted frame: ${summary(bareStarts)}`);
if (programStarts.length > 0 && bareStarts.length > 0) {
  console.log(`ratio of the medians: ${(median(programStarts) / median(bareStarts)).toFixed(2)}`);
}
if (roundTrips.length > 0) {
  console.log(`IPC round trip (get_app_about), median of medians: ${median(roundTrips).toFixed(3)} ms (batches of 100 calls per start: ${batches.join(', ')})`);
}
for (const failure of failures) console.log(`failed: ${failure}`);
if (failures.length > 0) process.exitCode = 1;
