// What the pet benchmarks share: the CPU time, wake-ups and memory of a
// process and everything it started, the bare reference page
// (tools/bench/bare_page.cpp) started on the benchmark's display, the first
// painted frame of a window as X sees it (tools/bench/first_paint.cpp) and
// how often a window's contents change (tools/bench/frame_rate.cpp).
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { binary, repoRoot, sleep, startDisplay, waitFor } from '../../e2e/harness.mjs';

// The tools of the program's own build folder, else of this checkout's.
const toolsDirs = [join(binary, '..', 'tools'), join(repoRoot, 'build', 'tools')];
export const BARE_PAGE_TITLE = 'mirevan-bench-bare-page';
export const PET_WINDOW_TITLE = 'Mirevan';
// The environment the program sets for WebKit before GTK starts; the bare
// page must run with the same values for the comparison to hold.
const RENDERING_VARIABLES = ['LP_NUM_THREADS', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING', 'WEBKIT_DISABLE_DMABUF_RENDERER'];

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// The middle value; with an even count, the mean of the two middle ones.
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// A benchmark's command line: its positional arguments, and the builds
// named with `--binary PATH` (repeatable; this checkout's build when none).
export function benchArguments(argv) {
  const positional = [];
  const programs = [];
  for (let i = 2; i < argv.length; i += 1) {
    if (argv[i] === '--binary') programs.push(resolve(argv[++i] ?? ''));
    else positional.push(argv[i]);
  }
  if (programs.length === 0) programs.push(binary);
  return { positional, programs };
}

// The one-minute load average, as printed beside every figure.
export const loadAverage = () => loadavg()[0];

// A progress line on the error stream, with the time of day.
export const logProgress = (text) => console.error(`[${new Date().toISOString().slice(11, 19)}] ${text}`);

export function requireTool(name) {
  const path = toolsDirs.map((dir) => join(dir, name)).find((candidate) => existsSync(candidate));
  if (!path) throw new Error(`${name} is missing from ${toolsDirs.join(' and ')}: build it first (scripts/build ${name})`);
  return path;
}

// pid -> { ppid, comm, ticks } for every process we may read.
export function processTable() {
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

// A process and all its descendants.
export function processTree(rootPid) {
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

// A process's proportional set size (library pages shared with N processes
// count 1/N) and its private memory (pages no other process maps: not moved
// by what else runs on the machine), in kB.
export function memoryKilobytes(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const read = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: read('Pss'), private: read('Private_Clean') + read('Private_Dirty') };
  } catch {
    return { pss: 0, private: 0 };
  }
}

// How often a process's threads went to sleep (and so woke again): the
// voluntary context switches of every thread it has now.
function wakeups(pid) {
  let total = 0;
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        total += Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8'))?.[1] ?? 0);
      } catch {
        // The thread ended while we looked.
      }
    }
  } catch {
    // The process ended.
  }
  return total;
}

// pid -> { comm, ticks, wakeups } for a process and its descendants: the
// counters the figures are differences of.
export function treeCounters(rootPid) {
  const tree = processTree(rootPid);
  for (const [pid, info] of tree) info.wakeups = wakeups(pid);
  return tree;
}

// Adds what each process used between two readings of treeCounters to
// `sums` (pid -> { comm, ticks, wakeups }); a process new in `after` counts
// from zero. A thread that ended takes its wake-ups with it, so a process's
// share is never below zero.
export function addCounterDeltas(sums, before, after) {
  for (const [pid, info] of after) {
    const start = before.get(pid);
    const entry = sums.get(pid) ?? { comm: info.comm, ticks: 0, wakeups: 0 };
    entry.ticks += Math.max(0, info.ticks - (start?.ticks ?? 0));
    entry.wakeups += Math.max(0, info.wakeups - (start?.wakeups ?? 0));
    sums.set(pid, entry);
  }
  return sums;
}

// CPU (percent of one core), wake-ups a second, PSS and private memory (MB)
// of a process tree over `seconds`, each process's and the total.
export async function measureTree(rootPid, seconds) {
  const before = treeCounters(rootPid);
  const load = loadAverage();
  const startedAt = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
  return treeFigures(rootPid, addCounterDeltas(new Map(), before, treeCounters(rootPid)), elapsed, load);
}

// The figures of a tree from what each process used (pid -> { comm, ticks,
// wakeups }) over `elapsed` seconds; the memory is read now.
export function treeFigures(rootPid, used, elapsed, load) {
  if (!processTable().has(rootPid)) throw new Error(`process ${rootPid} ended during the measurement`);
  const processes = [...used].map(([pid, info]) => {
    const memory = memoryKilobytes(pid);
    return {
      pid,
      comm: info.comm,
      cpu: (info.ticks / ticksPerSecond / elapsed) * 100,
      wakeups: info.wakeups / elapsed,
      pssMb: memory.pss / 1024,
      privateMb: memory.private / 1024,
    };
  });
  const total = (key) => processes.reduce((sum, row) => sum + row[key], 0);
  return { elapsed, load, processes, cpu: total('cpu'), wakeups: total('wakeups'), pssMb: total('pssMb'), privateMb: total('privateMb') };
}

// The WebKit rendering variables a process tree's web process runs with
// (the program sets them in its own environment, which the web process
// inherits when it starts).
export function renderingEnvironment(rootPid) {
  for (const [pid, info] of processTree(rootPid)) {
    if (!info.comm.startsWith('WebKitWebProces')) continue;
    try {
      const variables = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      return Object.fromEntries(RENDERING_VARIABLES.map((name) => [name, variables.find((line) => line.startsWith(`${name}=`))?.slice(name.length + 1) ?? null]));
    } catch {
      return null;
    }
  }
  return null;
}

export function sameRenderingEnvironment(a, b) {
  return a !== null && b !== null && RENDERING_VARIABLES.every((name) => a[name] === b[name]);
}

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // Already gone.
  }
}

// Starts the bare page on the display (in a session bus of its own, as the
// program runs) and waits until its window shows. Options: fps (sprite
// frames a second), walk (moves along the screen's bottom).
export async function startBarePage(screen, { fps = 1, walk = false, views = 1 } = {}) {
  const tool = requireTool('mirevan_bench_bare_page');
  const args = ['--', tool, '--fps', String(fps), ...(walk ? ['--walk'] : []), ...(views > 1 ? ['--views', String(views)] : [])];
  const child = spawn('dbus-run-session', args, { env: screen.env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const exited = new Promise((done) => child.once('exit', done));
  let exitedEarly = false;
  exited.then(() => { exitedEarly = true; });
  const stop = async () => {
    killGroup(child, 'SIGTERM');
    if (!(await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]))) {
      killGroup(child, 'SIGKILL');
      await Promise.race([exited, sleep(2000)]);
    }
  };
  try {
    const pid = await waitFor(() => {
      if (exitedEarly) throw new Error(`the bare page exited: ${errors.trim()}`);
      return [...processTable()].find(([, info]) => info.ppid === child.pid && info.comm.startsWith('mirevan_bench_b'))?.[0];
    }, { timeout: 10000, what: 'the bare page process' });
    await waitFor(async () => {
      if (exitedEarly) throw new Error(`the bare page exited: ${errors.trim()}`);
      return renderingEnvironment(pid);
    }, { timeout: 15000, what: 'the bare page to start its web process' });
    return { pid, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Starts watching the display for the first painted frame of a window with
// this title; `painted` resolves to the time (ms since the epoch) it was
// first seen painted, or rejects after the timeout with a clear message.
// Options: the shares of visible and clear pixels a painted image holds at
// least (the tool's defaults fit the pet window), a file for that image.
export async function watchFirstPaint(screen, title, timeoutMs = 30000, { visibleShare, clearShare, dump } = {}) {
  const tool = requireTool('mirevan_bench_first_paint');
  const options = [
    ...(visibleShare === undefined ? [] : ['--visible-share', String(visibleShare)]),
    ...(clearShare === undefined ? [] : ['--clear-share', String(clearShare)]),
    ...(dump === undefined ? [] : ['--dump', dump]),
  ];
  const child = spawn(tool, ['--title', title, '--timeout-ms', String(timeoutMs), ...options], { env: screen.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const lines = createInterface({ input: child.stdout });
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  let watching;
  const ready = new Promise((done) => { watching = done; });
  const painted = new Promise((done, fail) => {
    lines.on('line', (line) => {
      if (line === 'watching') watching();
      const match = /^painted (\d+)$/.exec(line);
      if (match) done(Number(match[1]));
    });
    exited.then((code) => fail(new Error(`first paint of "${title}": ${errors.trim() || `watcher exited with ${code}`}`)));
  });
  painted.catch(() => {});
  await Promise.race([ready, exited.then(() => painted)]);
  return { painted, stop: () => child.kill('SIGKILL') };
}

// Runs `cleanup` (stops the program, the bare page and the display) when the
// benchmark is interrupted, killed or fails outside its own error handling,
// then exits; and at any exit, asks whatever this process started and is
// still running to end: nothing is left behind.
export function cleanUpOnExit(cleanup) {
  let cleaning = false;
  const cleanUpAndExit = async (reason, status) => {
    if (cleaning) return;
    cleaning = true;
    console.error(`${reason}\n(cleaning up)`);
    try {
      await cleanup();
    } finally {
      process.exit(status);
    }
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => cleanUpAndExit(`interrupted (${signal})`, 130));
  for (const event of ['uncaughtException', 'unhandledRejection']) {
    process.on(event, (error) => cleanUpAndExit(`failed: ${error?.stack ?? error}`, 1));
  }
  process.on('exit', () => {
    for (const pid of processTree(process.pid).keys()) {
      if (pid === process.pid) continue;
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
  });
}

// The display a benchmark measures on, stopped together with what runs on
// it (`session.running`: anything with a `stop`) when the benchmark is
// interrupted or fails.
export async function startBenchSession() {
  const session = { screen: await startDisplay(), running: null };
  cleanUpOnExit(async () => {
    await session.running?.stop();
    await session.screen.stop();
  });
  return session;
}

// Ends every session this benchmark started (the program and the bare page
// each run in a `dbus-run-session` of their own process group) that is still
// running: a start that fails half-way leaves its process behind, out of
// reach of the control connection it never made.
export function stopStraySessions() {
  for (const [pid, info] of processTable()) {
    if (info.ppid !== process.pid || !info.comm.startsWith('dbus-run-sessio')) continue;
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
}

// Runs `measure` (resolving to figures) while counting the updates of the
// window titled `title` over its first `seconds`, and adds `updates` (a
// second) and `updatePixels` (the mean area an update damaged) to the
// figures: null when the counting tool is not built (no X damage library)
// or the count failed.
export async function withUpdateCount(screen, title, seconds, measure) {
  let tool;
  try {
    tool = requireTool('mirevan_bench_frame_rate');
  } catch {
    return { ...(await measure()), updates: null, updatePixels: null };
  }
  const counting = new Promise((done) => {
    execFile(tool, ['--title', title, '--seconds', String(seconds)], { env: screen.env, timeout: (seconds + 30) * 1000 }, (error, stdout) => {
      const match = /^updates (\d+) ([\d.]+)/m.exec(stdout ?? '');
      const damaged = /^damaged (\d+)/m.exec(stdout ?? '');
      if (error || !match) return done({ updates: null, updatePixels: null });
      const count = Number(match[1]);
      done({ updates: count / Number(match[2]), updatePixels: damaged && count > 0 ? Number(damaged[1]) / count : null });
    });
  });
  const figures = await measure();
  return { ...figures, ...(await counting) };
}

// A process's memory by kind, from /proc/PID/smaps: each kind's PSS and
// private memory in kB. Kinds: `malloc` (glibc's main heap and its other
// arenas, the latter 64 MiB-aligned reservations of which only the first
// part is writable), `shared buffers` (memfd and /dev/shm mappings: frame
// buffers shared with the other process), `code` (writable and executable
// anonymous memory: the script engine's compiled code), `anonymous` (the
// rest of the anonymous memory: WebKit's own allocator, the script heap,
// stacks), `files` (libraries and other files; their private part is
// mostly relocations).
export function memoryByKind(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const mappings = [];
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      current = { start: BigInt(`0x${head[1]}`), end: BigInt(`0x${head[2]}`), perms: head[3], name: head[4], pss: 0, private: 0 };
      mappings.push(current);
      continue;
    }
    const field = /^(Pss|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (!field || !current) continue;
    if (field[1] === 'Pss') current.pss += Number(field[2]);
    else current.private += Number(field[2]);
  }
  const arena = 64n << 20n;
  const kinds = {};
  const add = (kind, mapping) => {
    const entry = (kinds[kind] ??= { pss: 0, private: 0 });
    entry.pss += mapping.pss;
    entry.private += mapping.private;
  };
  mappings.forEach((mapping, index) => {
    const next = mappings[index + 1];
    if (mapping.name === '[heap]') return add('malloc', mapping);
    if (/^\/memfd:|^\/dev\/shm\/|^\/SYSV/.test(mapping.name)) return add('shared buffers', mapping);
    if (mapping.name.startsWith('/')) return add('files', mapping);
    if (mapping.name !== '' && !mapping.name.startsWith('[anon')) return add('other', mapping);
    if (mapping.perms.includes('x')) return add('code', mapping);
    const glibcArena = mapping.start % arena === 0n && mapping.perms.startsWith('rw') && next && next.name === ''
      && next.perms.startsWith('---') && next.start === mapping.end && next.end - mapping.start === arena;
    add(glibcArena ? 'malloc' : 'anonymous', mapping);
  });
  return kinds;
}

// The pids of the X server and the compositor serving `display` (each
// measurement has an Xvfb of its own, so all of that server's work is the
// program's).
export function displayServers(display) {
  const found = { xserver: null, compositor: null };
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let argv;
    try {
      argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (argv[0]?.endsWith('Xvfb') && argv[1] === display) found.xserver = Number(entry);
    if (argv[0]?.endsWith('xcompmgr')) {
      try {
        const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
        if (environ.includes(`DISPLAY=${display}`)) found.compositor = Number(entry);
      } catch {
        // Not ours to read.
      }
    }
  }
  return found;
}
