#!/usr/bin/env node
// Runs the real program under Xvfb (with a window manager and a compositor)
// with the pet resting or walking, and prints what the whole application
// costs: CPU time of every process of the program (the program itself and
// the WebKit web and network processes it starts) as a share of one core,
// and the total proportional set size (PSS) of those processes. In the
// "play" scenario the pet is in play mode and runs left and right under
// the arrow keys (held 1.5 s each way) for the whole measurement. In the
// "game" scenario the rain game runs in play mode (nine drops falling over
// the whole work area) while the pet stands still.
//   node tools/bench/pet-idle.mjs [seconds, default 30] [resting|walking|play|game, default resting]
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { sleep, startApp, startDisplay, waitFor, xdotool, xprop } from '../../e2e/harness.mjs';

const seconds = Number(process.argv[2] ?? 30);
const scenario = process.argv[3] ?? 'resting';
// A user who has seen the guide, with a pet that soon rests for ten minutes,
// or one that never rests, hops or jumps and so walks the whole time.
const SCENARIOS = {
  resting: 'behavior:\n  rest_probability: 1\n  decision_min_ms: 100\n  decision_jitter_ms: 0\n  pause_min_ms: 600000\n',
  walking:
    'behavior:\n  rest_probability: 0\n  idle_probability: 0\n  local_jump_probability: 0\n  arc_jump_probability: 0\n' +
    '  platform_switch_probability: 0\n  floor_jump_probability: 0\n',
};
SCENARIOS.play = SCENARIOS.resting;
SCENARIOS.game = SCENARIOS.resting;
if (!SCENARIOS[scenario]) throw new Error(`unknown scenario ${scenario}: resting, walking, play or game`);
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// pid -> { ppid, comm, ticks } for every process we may read.
function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name is in parentheses and may hold blanks.
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      // After the name: state, ppid, ... utime is field 14 and stime 15 of
      // the whole line, i.e. 11 and 12 here.
      table.set(Number(entry), { ppid: Number(fields[1]), comm, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended while we looked.
    }
  }
  return table;
}

// The program's process and all its descendants.
function processTree(rootPid) {
  const table = processTable();
  const tree = new Map();
  const queue = [rootPid];
  while (queue.length > 0) {
    const pid = queue.shift();
    const info = table.get(pid);
    if (!info || tree.has(pid)) continue;
    tree.set(pid, info);
    for (const [child, childInfo] of table) if (childInfo.ppid === pid) queue.push(child);
  }
  return tree;
}

function pssKilobytes(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

const screen = await startDisplay();
let app;
try {
  const home = mkdtempSync(join(tmpdir(), 'mirevan-bench-'));
  mkdirSync(join(home, 'app.mirevan.pet'), { recursive: true });
  writeFileSync(join(home, 'app.mirevan.pet', 'config.yaml'), `version: 11\nonboarding:\n  help_done: true\n${SCENARIOS[scenario]}`);
  app = await startApp(screen, { dataDir: home });
  await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), {
    timeout: 20000,
    what: 'the pet to be ready',
  });
  const props = await xprop(screen, await app.xid('main'));
  const programPid = Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(props)?.[1]);
  if (!programPid) throw new Error('the pet window has no _NET_WM_PID');

  // Let start-up work (sheet decoding, first layouts) and a resting pet's
  // first decisions settle first.
  await sleep(5000);
  let steering = false;
  let driver = Promise.resolve();
  if (scenario === 'play') {
    await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
    await waitFor(() => app.eval('main', "return document.body.dataset.palMode === 'play' && document.activeElement?.id === 'pal'"), {
      what: 'play mode with the keyboard',
    });
    steering = true;
    driver = (async () => {
      for (let turn = 0; steering; turn += 1) {
        const key = turn % 2 === 0 ? 'Right' : 'Left';
        await xdotool(screen, 'keydown', key);
        await sleep(1500);
        await xdotool(screen, 'keyup', key);
      }
    })();
  }
  if (scenario === 'game') {
    await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
    await waitFor(() => app.eval('main', "return document.body.dataset.palMode === 'play'"), { what: 'play mode' });
    const chosen = await app.invoke('select_play_game', { gameId: 'rainning' });
    if (!chosen.ok) throw new Error(`select_play_game: ${chosen.error}`);
    await waitFor(() => app.eval('main', "return document.getElementById('play-score-label').textContent === 'Rainning'"), {
      what: 'the rain game',
    });
    await sleep(2000);
  }
  const before = processTree(programPid);
  const startedAt = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
  steering = false;
  await driver;
  const afterTree = processTree(programPid);

  const rows = [];
  let totalTicks = 0;
  let totalPss = 0;
  for (const [pid, info] of afterTree) {
    const ticks = info.ticks - (before.get(pid)?.ticks ?? 0);
    const pss = pssKilobytes(pid);
    totalTicks += ticks;
    totalPss += pss;
    rows.push({ pid, comm: info.comm, cpu: ticks / ticksPerSecond / elapsed, pss });
  }

  console.log(`pet ${scenario} for ${elapsed.toFixed(1)} s (Xvfb ${screen.width}x${screen.height}, openbox, xcompmgr)`);
  for (const row of rows) {
    console.log(`  ${row.comm.padEnd(22)} pid ${String(row.pid).padEnd(8)} CPU ${(row.cpu * 100).toFixed(2).padStart(6)} %  PSS ${(row.pss / 1024).toFixed(1).padStart(7)} MB`);
  }
  console.log(`CPU, all processes: ${((totalTicks / ticksPerSecond / elapsed) * 100).toFixed(2)} % of one core`);
  console.log(`PSS, all processes: ${(totalPss / 1024).toFixed(1)} MB`);
} finally {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen.stop();
}
