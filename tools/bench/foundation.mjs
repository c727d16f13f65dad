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
// With `--binary PATH` (repeatable) the builds named are measured instead
// of this one, each in turn with the bare page in every round (the order
// rotates), so that two builds are compared in the same minutes; a
// "returning" build keeps a data folder of its own.
// Needs the program and the tools built (scripts/build).
//   node tools/bench/foundation.mjs [starts, default 5] [fresh|configured|returning, default fresh] [--binary PATH ...]
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { RESTING_PET_CONFIG, sleep, startApp, startDisplay } from '../../e2e/harness.mjs';
import { BARE_PAGE_TITLE, benchArguments, cleanUpOnExit, loadAverage, median, PET_WINDOW_TITLE, startBarePage, stopStraySessions, watchFirstPaint } from './measure.mjs';

const { positional, programs } = benchArguments(process.argv);
const starts = Number(positional[0] ?? 5);
const profile = positional[1] ?? 'fresh';
if (!Number.isInteger(starts) || starts < 1 || !['fresh', 'configured', 'returning'].includes(profile) || positional.length > 2) {
  throw new Error('usage: node tools/bench/foundation.mjs [starts >= 1] [fresh|configured|returning] [--binary PATH ...]');
}
const appOptions = profile === 'fresh' ? {} : { config: RESTING_PET_CONFIG };
// A start that paints nothing within this time is reported as failed.
const PAINT_TIMEOUT_MS = 30000;

// Each build's figures, and with "returning" its user's data folder, kept
// from start to start.
const builds = programs.map((program) => ({ program, home: null, starts: [], roundTrips: [], batches: [] }));

const screen = await startDisplay();
let app = null;
let bare = null;
let watcher = null;
const stopAll = async () => {
  watcher?.stop();
  watcher = null;
  await app?.stop('SIGKILL');
  if (!builds.some((build) => build.home === app?.home)) app?.cleanup();
  app = null;
  await bare?.stop();
  bare = null;
  // A start that failed half-way left its program behind.
  stopStraySessions();
};
const removeReturningHomes = () => {
  for (const build of builds) {
    if (build.home) rmSync(build.home, { recursive: true, force: true });
    build.home = null;
  }
};
cleanUpOnExit(async () => {
  await stopAll();
  removeReturningHomes();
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

const bareStarts = [];
const loads = [];
const failures = [];
try {
  if (profile === 'returning') {
    // Each build's start before: the user's earlier session, left to settle
    // a while.
    for (const build of builds) {
      app = await startApp(screen, { ...appOptions, program: build.program });
      build.home = app.home;
      await sleep(3000);
      await stopAll();
      // As between the measured starts: the killed start's window goes
      // first (a watcher started at once once saw it and read 16 ms).
      await sleep(500);
    }
  }
  for (let run = 0; run < starts; run += 1) {
    loads.push(loadAverage());
    const measures = builds.map((build, index) => async () => {
      try {
        // The start before left its control socket behind, and its process
        // may still be going away: a client that found that socket would
        // talk to it instead of the program just started.
        if (build.home) rmSync(join(build.home, 'control.sock'), { force: true });
        const options = { ...appOptions, program: build.program, ...(build.home ? { dataDir: build.home } : {}) };
        build.starts.push(await timeToFirstPaint(PET_WINDOW_TITLE, async () => { app = await startApp(screen, options); }));
        const trip = await roundTrip();
        build.roundTrips.push(trip.median);
        build.batches.push(trip.batches);
      } catch (error) {
        failures.push(`start ${run + 1}, program${builds.length > 1 ? ` ${index + 1}` : ''}: ${error.message}`);
      }
      await stopAll();
    });
    measures.push(async () => {
      try {
        bareStarts.push(await timeToFirstPaint(BARE_PAGE_TITLE, async () => { bare = await startBarePage(screen); }));
      } catch (error) {
        failures.push(`start ${run + 1}, bare page: ${error.message}`);
      }
      await stopAll();
    });
    // In turns: which starts first rotates from round to round.
    for (let turn = 0; turn < measures.length; turn += 1) {
      await measures[(run + turn) % measures.length]();
      await sleep(500);
    }
  }
} finally {
  await stopAll();
  removeReturningHomes();
  await screen.stop();
}

const summary = (values) =>
  values.length === 0
    ? 'no successful start'
    : `median ${Math.round(median(values))} ms (min ${Math.round(Math.min(...values))}, max ${Math.round(Math.max(...values))}; ${values.map(Math.round).join(', ')})`;
console.log(`starts: ${starts} of each, in turns; load average at each: ${loads.map((load) => load.toFixed(2)).join(', ')}`);
const profileName = { fresh: 'fresh data folder', configured: 'configured resting pet', returning: 'configured resting pet, started before' }[profile];
for (const [index, build] of builds.entries()) {
  const name = builds.length > 1 ? ` (build ${index + 1}: ${build.program})` : '';
  console.log(`start-up to the first painted pet frame (seen from X), ${profileName}${name}: ${summary(build.starts)}`);
  if (build.starts.length > 0 && bareStarts.length > 0) {
    console.log(`  ratio to the bare page's median: ${(median(build.starts) / median(bareStarts)).toFixed(2)}`);
  }
  if (build.roundTrips.length > 0) {
    console.log(`  IPC round trip (get_app_about), median of medians: ${median(build.roundTrips).toFixed(3)} ms (batches of 100 calls per start: ${build.batches.join(', ')})`);
  }
}
console.log(`start-up to the bare page's first painted frame: ${summary(bareStarts)}`);
for (const failure of failures) console.log(`failed: ${failure}`);
if (failures.length > 0) process.exitCode = 1;
