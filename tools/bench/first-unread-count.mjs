#!/usr/bin/env node
// How soon a start shows the feed's unread count: starts the program (a
// configured user's, with a resting pet, on a fresh data folder) against a
// loopback feed server with three unread items, and prints, per build, the
// median time from the start to the server's first feed request and to the
// tray's notifications item showing the count (read every 25 ms once the
// tray is there). With `--binary PATH` (repeatable) the builds named are
// measured instead of this one, in turns, so that two builds are compared in
// the same minutes.
// Needs the program built (scripts/build).
//   node tools/bench/first-unread-count.mjs [starts, default 5] [--binary PATH ...]
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, RESTING_PET_CONFIG, sleep, startApp, startDisplay, waitFor } from '../../e2e/harness.mjs';
import { benchArguments, cleanUpOnExit, loadAverage, median, stopStraySessions } from './measure.mjs';

const { positional, programs } = benchArguments(process.argv);
const starts = Number(positional[0] ?? 5);
if (!Number.isInteger(starts) || starts < 1 || positional.length > 1) {
  throw new Error('usage: node tools/bench/first-unread-count.mjs [starts >= 1] [--binary PATH ...]');
}

// The feed only: the event stream and the change poll are not there, which
// the pages take as a stream that failed.
const feed = readFileSync(join(repoRoot, 'tests', 'fixtures', 'notifications', 'feed.json'), 'utf8');
let firstFeedRequestAt = null;
const server = http.createServer((req, res) => {
  const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
  if (new URL(req.url, 'http://127.0.0.1').pathname === '/notifications/feed.json') {
    firstFeedRequestAt ??= Date.now();
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
    res.end(feed);
  } else {
    res.writeHead(404, cors);
    res.end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const feedUrl = `http://127.0.0.1:${server.address().port}/notifications/feed.json`;

const screen = await startDisplay();
let app = null;
cleanUpOnExit(async () => {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
  server.close();
});

const builds = programs.map((program) => ({ program, request: [], count: [] }));
for (let round = 0; round < starts; round += 1) {
  for (const build of builds) {
    firstFeedRequestAt = null;
    const startedAt = Date.now();
    app = await startApp(screen, { config: RESTING_PET_CONFIG, feedUrl, program: build.program });
    await waitFor(async () => /\(3\)$/.test((await app.tray())['tray-notifications'] ?? ''), { timeout: 60000, interval: 25, what: 'the unread count in the tray' });
    build.count.push(Date.now() - startedAt);
    build.request.push(firstFeedRequestAt - startedAt);
    await app.stop('SIGKILL');
    app.cleanup();
    app = null;
    stopStraySessions();
    await sleep(1000);
  }
}

console.log(`load ${loadAverage().toFixed(2)}, ${starts} starts each, medians (all starts, ms)`);
console.log('| build | first feed request | unread count in the tray |');
console.log('|---|---|---|');
for (const build of builds) {
  console.log(`| ${build.program} | ${median(build.request)} (${build.request.join(', ')}) | ${median(build.count)} (${build.count.join(', ')}) |`);
}
await screen.stop();
server.close();
process.exit(0);
