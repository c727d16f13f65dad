#!/usr/bin/env node
// Prints how the steered pet answers the keyboard in the real program, game
// by game: the rise of a Space tap (press and release sent in one instant)
// and the run of an arrow held 0.6 s, read from the pet window's place on
// the X server (polled every 0.5 ms by a small Xlib helper built here), with
// the time the page saw between each press and its release (a loaded
// machine delivers some releases late, and the pet rightly follows them).
//   node tools/bench/steered-play.mjs [program] [taps=20] [games=raw,coinRush,rainning]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { altDoubleTap, binary, pickGameCard, RESTING_PET_CONFIG, sleep, startApp, startDisplay, waitFor, xdotool } from '../../e2e/harness.mjs';

const program = process.argv[2] || binary;
const taps = Number(process.argv[3] ?? 20);
const games = (process.argv[4] ?? 'raw,coinRush,rainning').split(',');

// Prints the window's root position (and the time in ms) each time it
// changes, for the given number of ms.
const POLL_SOURCE = `#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
static double now_ms(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }
int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d || argc < 3) return 1;
  Window w = strtoul(argv[1], NULL, 0);
  double ms = atof(argv[2]), start = now_ms();
  int lx = -99999, ly = -99999;
  while (now_ms() - start < ms) {
    int x, y; Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    if (x != lx || y != ly) { printf("%.1f %d %d\\n", now_ms() - start, x, y); fflush(stdout); lx = x; ly = y; }
    usleep(500);
  }
  return 0;
}
`;
const work = mkdtempSync(join(tmpdir(), 'mirevan-bench-steered-'));
const poller = join(work, 'winpoll');
writeFileSync(`${poller}.c`, POLL_SOURCE);
execFileSync('cc', ['-O2', '-o', poller, `${poller}.c`, '-lX11']);

function poll(screen, xid, ms) {
  return new Promise((resolve, reject) => {
    const child = spawn(poller, [String(xid), String(ms)], { env: screen.env });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.on('error', reject);
    child.on('exit', () => resolve(out.trim().split('\n').filter(Boolean).map((l) => l.split(' ').map(Number))));
  });
}

async function chooseGame(screen, app, gameId) {
  const menuVisible = async () => (await app.windows()).find((w) => w.label === 'play-menu')?.visible ?? false;
  if (!(await menuVisible())) {
    await waitFor(async () => { await app.invoke('show_play_game_menu'); await sleep(1500); return menuVisible(); }, { timeout: 30000, what: 'the game menu' });
  }
  await pickGameCard(screen, app, gameId);
  await xdotool(screen, 'mousemove', 5, 5);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const screen = await startDisplay();
const app = await startApp(screen, { config: RESTING_PET_CONFIG, program });
try {
  await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { timeout: 20000, what: 'ready' });
  await sleep(800);
  await altDoubleTap(screen, app);
  await waitFor(async () => (await app.eval('main', 'return document.body.dataset.palMode')) === 'play', { what: 'play' });
  const xid = await app.xid('main');
  await app.eval('main', `window.__keys = []; for (const type of ['keydown','keyup']) window.addEventListener(type, (e) => { if (!e.repeat) window.__keys.push(performance.now()); }, true); return null;`);
  const gap = async () => { const k = await app.eval('main', 'const k = window.__keys.slice(); window.__keys.length = 0; return k'); return k.length === 2 ? Math.round(k[1] - k[0]) : -1; };
  for (const game of games) {
    await chooseGame(screen, app, game);
    await sleep(2500);
    const rises = [];
    const tapGaps = [];
    const holdGaps = [];
    await gap();
    for (let tap = 0; tap < taps; tap += 1) {
      const sampling = poll(screen, xid, 1400);
      await sleep(150);
      await xdotool(screen, 'keydown', 'space', 'keyup', 'space');
      const samples = await sampling;
      const base = samples[0][2];
      const last = samples[samples.length - 1][2];
      const top = Math.min(...samples.map((s) => s[2]));
      rises.push(base - top);
      tapGaps.push(await gap());
      if (Math.abs(last - base) > 2) console.error(`${game} tap ${tap}: ended ${last - base} from start`);
      await sleep(200);
    }
    const runs = [];
    for (let hold = 0; hold < taps; hold += 1) {
      const key = hold % 2 === 0 ? 'Right' : 'Left';
      const sampling = poll(screen, xid, 1600);
      await sleep(150);
      await xdotool(screen, 'keydown', key, 'sleep', '0.6', 'keyup', key);
      const samples = await sampling;
      const base = samples[0];
      const last = samples[samples.length - 1];
      if (Math.abs(last[2] - base[2]) > 2) console.error(`${game} hold ${hold}: y moved ${last[2] - base[2]}`);
      runs.push(Math.abs(last[1] - base[1]));
      holdGaps.push(await gap());
      await sleep(200);
    }
    // A release seen within one physics step (1/60 s) of its press makes the
    // short hop; a hold seen longer than 0.6 s runs 0.17 points a ms more.
    const quick = rises.filter((_, index) => tapGaps[index] >= 0 && tapGaps[index] <= 16);
    const held = runs.map((run, index) => Math.round(run - (holdGaps[index] - 600) * 0.1705));
    console.log(`${game}: tap rises ${rises.join(' ')} (median ${median(rises)}); released within 16 ms: ${quick.length} taps, rises ${quick.join(' ')}`);
    console.log(`${game}: press-release gaps seen by the page (ms) ${tapGaps.join(' ')}`);
    console.log(`${game}: 0.6 s runs ${runs.join(' ')} (median ${median(runs)}); as for a 600 ms hold: median ${median(held)}, ${Math.min(...held)}-${Math.max(...held)}`);
    console.log(`${game}: hold gaps seen by the page (ms) ${holdGaps.join(' ')}`);
  }
} finally {
  await app.stop('SIGKILL');
  app.cleanup();
  await screen.stop();
  rmSync(work, { recursive: true, force: true });
}
