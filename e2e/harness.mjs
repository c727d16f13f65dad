// End-to-end harness: a private X display (Xvfb + openbox + a compositor),
// the real program with a temporary data directory, and helpers to look at
// the screen and drive the pages.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createConnection } from 'node:net';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

export const repoRoot = resolve(import.meta.dirname, '..');
export const binary = process.env.MIREVAN_BINARY ?? join(repoRoot, 'build', 'mirevan');

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Generous by default: the end-to-end tests also run on loaded machines.
export async function waitFor(check, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
}

function freeDisplayNumber() {
  for (let n = 90 + Math.floor(Math.random() * 300); n < 1000; n += 1) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error('no free display number');
}

function track(child, name) {
  const proc = { child, name, out: '', err: '', exited: null };
  child.stdout?.on('data', (chunk) => { proc.out += chunk; });
  child.stderr?.on('data', (chunk) => { proc.err += chunk; });
  proc.exit = new Promise((done) => child.on('exit', (code, signal) => { proc.exited = { code, signal }; done(proc.exited); }));
  return proc;
}

// Starts Xvfb, openbox and xcompmgr (transparency needs a compositor).
export async function startDisplay({ width = 1280, height = 800, compositor = true } = {}) {
  const number = freeDisplayNumber();
  const display = `:${number}`;
  const xvfb = track(spawn('Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'pipe'] }), 'Xvfb');
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${number}`), { what: 'Xvfb' });
  const env = { ...process.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  // The socket appears before the server accepts clients: wait until it
  // answers, then start the window manager (again if it gave up early).
  await waitFor(async () => (await run('xprop', ['-root', '-len', '1'], env).then(() => true).catch(() => false)), { timeout: 30000, what: 'the X server' });
  const helpers = [];
  let wm = null;
  await waitFor(async () => {
    if (!wm || wm.exited) wm = track(spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'openbox');
    return (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], env)).includes('window id');
  }, { timeout: 30000, interval: 200, what: 'openbox' });
  helpers.push(wm);
  if (compositor) {
    helpers.push(track(spawn('xcompmgr', [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'xcompmgr'));
    // It claims the compositing selection right after making its own
    // window, named after it.
    await waitFor(async () => (await run('xdotool', ['search', '--name', '^xcompmgr$'], env).catch(() => '')).trim(), { what: 'xcompmgr' });
  }
  return {
    display,
    env,
    width,
    height,
    async stop() {
      for (const proc of [...helpers].reverse()) proc.child.kill('SIGTERM');
      xvfb.child.kill('SIGTERM');
      await Promise.race([xvfb.exit, sleep(3000)]);
    },
  };
}

export async function run(command, args, env = process.env) {
  const { stdout } = await execFileAsync(command, args, { env, maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// Starts the program on the display with a fresh data directory.
// A pet that has seen the guide and rests on the floor where it spawned (it
// decides at once, never jumps, and every decision is a ten-minute rest) and
// says nothing, for tests that need it and its window to stay put.
export const RESTING_PET_CONFIG = `version: 11
onboarding:
  help_done: true
motion:
  initial_speed_x: 0
behavior:
  rest_probability: 1
  idle_probability: 1
  local_jump_probability: 0
  arc_jump_probability: 0
  platform_switch_probability: 0
  floor_jump_probability: 0
  decision_min_ms: 1
  decision_jitter_ms: 0
  pause_min_ms: 600000
  pause_jitter_ms: 0
  free_rest_chatter_probability: 0
`;

// A pet that walks on and on, never resting, jumping or hopping, its
// quick-start guide seen.
export const WALKING_PET_CONFIG = `version: 11
onboarding:
  help_done: true
behavior:
  rest_probability: 0
  idle_probability: 0
  local_jump_probability: 0
  arc_jump_probability: 0
  platform_switch_probability: 0
  floor_jump_probability: 0
  free_rest_chatter_probability: 0
`;

// Where the pages fetch the notifications feed unless a test says otherwise:
// a loopback port where nothing listens, so no test reaches the network.
export const NO_FEED_URL = 'http://127.0.0.1:9/notifications/feed.json';

// The auxiliary windows' labels; each window with a page is built when it is
// first shown or sent an event. The marker overlay ("screen-osd") has no
// page: the shell draws it (see AppControl.markers).
export const SURFACE_LABELS = ['pal-menu', 'play-menu', 'murro-chat', 'screen-osd', 'mirevan-help', 'mirevan-about', 'mirevan-notifications'];

// Starts the program (`program`, by default the one built or named by
// MIREVAN_BINARY) with a fresh data folder (or the given one); `config` is
// written as its config.yaml first, and a fresh folder's notifications cache
// names `feedUrl` as the feed address.
export async function startApp(screen, { dataDir, config, feedUrl = NO_FEED_URL, env: extraEnv = {}, program = binary } = {}) {
  const home = dataDir ?? mkdtempSync(join(tmpdir(), 'mirevan-e2e-'));
  mkdirSync(join(home, 'app.mirevan.pet'), { recursive: true });
  if (config !== undefined) writeFileSync(join(home, 'app.mirevan.pet', 'config.yaml'), config);
  const cache = join(home, 'app.mirevan.pet', 'notifications-cache.json');
  if (!dataDir && !existsSync(cache)) writeFileSync(cache, JSON.stringify({ feedUrlOverride: feedUrl }));
  const socket = join(home, 'control.sock');
  // A reused folder may still hold the socket of a start that was killed:
  // the wait below must see this start's own.
  rmSync(socket, { force: true });
  const env = {
    ...screen.env,
    XDG_DATA_HOME: home,
    XDG_CACHE_HOME: join(home, 'cache'),
    MIREVAN_TEST_SOCKET: socket,
    MIREVAN_CONSOLE: '1',
    ...extraEnv,
  };
  const proc = track(spawn('dbus-run-session', ['--', program], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true }), 'mirevan');
  const app = new AppControl(proc, socket, home, screen);
  try {
    await waitFor(() => existsSync(socket) || proc.exited, { timeout: 15000, what: 'the control socket' });
    if (proc.exited) throw new Error(`mirevan exited at start: ${proc.err}`);
    await app.connect();
    await waitFor(async () => (await app.eval('main', "return location.protocol === 'app:' && document.readyState === 'complete' && !!window.__MIREVAN__")), { timeout: 15000, what: 'the pet page' });
    // The tray is built after the pet's first frame: tests start once it is
    // there. The auxiliary windows are built on first use.
    await waitFor(async () => Object.keys(await app.tray()).length > 0, { timeout: 15000, what: 'the tray' });
  } catch (error) {
    // The caller gets no handle to end it with: the program and its
    // helpers end here.
    await app.stop('SIGKILL');
    try {
      if (!dataDir) app.cleanup();
    } catch { /* the start's own error says more */ }
    throw error;
  }
  return app;
}

class AppControl {
  constructor(proc, socketPath, home, screen) {
    this.proc = proc;
    this.socketPath = socketPath;
    this.home = home;
    this.screen = screen;
    this.nextId = 1;
    this.pending = new Map();
    this.buffer = '';
  }

  async connect() {
    await waitFor(() => new Promise((done) => {
      const socket = createConnection(this.socketPath);
      socket.once('connect', () => { this.socket = socket; done(true); });
      socket.once('error', () => done(false));
    }), { what: 'control connection' });
    this.socket.setEncoding('utf8');
    this.socket.on('data', (chunk) => {
      this.buffer += chunk;
      let newline;
      while ((newline = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, newline);
        this.buffer = this.buffer.slice(newline + 1);
        const reply = JSON.parse(line);
        this.pending.get(reply.id)?.(reply);
        this.pending.delete(reply.id);
      }
    });
  }

  request(body) {
    const id = this.nextId++;
    return new Promise((done, fail) => {
      const timer = setTimeout(() => { this.pending.delete(id); fail(new Error('control request timed out')); }, 40000);
      this.pending.set(id, (reply) => {
        clearTimeout(timer);
        if (reply.ok) done(reply.value);
        else fail(new Error(reply.error));
      });
      this.socket.write(`${JSON.stringify({ id, ...body })}\n`);
    });
  }

  // Runs JavaScript in a window's page as the body of an async function and
  // returns its (JSON) result.
  eval(label, js) {
    return this.request({ op: 'eval', label, js });
  }

  windows() {
    return this.request({ op: 'windows' });
  }

  // The screen tutor's markers as the shell draws them: {visible, xid,
  // frame, blends, opacity, durationMs, markers: [{n, label, x, y, windowX,
  // windowY, labelBox}]}, or null before the first show.
  markers() {
    return this.request({ op: 'markers' });
  }

  // The tray items' labels by id, and a click on one of them.
  tray() {
    return this.request({ op: 'tray' });
  }

  trayClick(id) {
    return this.request({ op: 'tray_click', item: id });
  }

  // The tray's menu shown, as a tray host shows it: "about-to-show" and the
  // "opened" event sent to the exported menu on the program's session bus.
  async showTrayMenu() {
    const program = this.processes().map((member) => /^mirevan \((\d+)\)$/.exec(member)?.[1]).find(Boolean);
    const environ = readFileSync(`/proc/${program}/environ`, 'utf8').split('\0');
    const bus = environ.find((line) => line.startsWith('DBUS_SESSION_BUS_ADDRESS='))?.slice('DBUS_SESSION_BUS_ADDRESS='.length);
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus };
    const gdbus = (...args) => run('gdbus', ['call', '--session', ...args], env);
    const path = ['--object-path', '/org/ayatana/NotificationItem/mirevan_tray/Menu'];
    const names = (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'))
      .match(/:\d+\.\d+/g) ?? [];
    for (const name of names) {
      try {
        await gdbus('--dest', name, ...path, '--method', 'com.canonical.dbusmenu.AboutToShow', '0');
      } catch {
        continue;
      }
      await gdbus('--dest', name, ...path, '--method', 'com.canonical.dbusmenu.Event', '0', 'opened', '<"">', '0');
      return;
    }
    throw new Error('no exported tray menu');
  }

  createWindow(label, page = 'index.html') {
    return this.request({ op: 'create_window', label, page });
  }

  // Calls a command from a page; resolves {ok, value} or {ok: false, error}.
  invoke(command, args = {}, label = 'main') {
    return this.eval(label, `try { return { ok: true, value: await window.__MIREVAN__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
      catch (error) { return { ok: false, error: String(error) }; }`);
  }

  async xid(label = 'main') {
    const entry = (await this.windows()).find((w) => w.label === label);
    if (!entry) throw new Error(`no window ${label}`);
    return entry.xid;
  }

  async stop(signal = 'SIGTERM') {
    this.socket?.destroy();
    if (!this.proc.exited) {
      try { process.kill(-this.proc.child.pid, signal); } catch { /* already gone */ }
    }
    const result = await Promise.race([this.proc.exit, sleep(10000).then(() => null)]);
    if (!result) {
      try { process.kill(-this.proc.child.pid, 'SIGKILL'); } catch { /* gone */ }
      await this.proc.exit;
    }
    return result;
  }

  // The live processes of the program's group, as "name (pid)".
  processes() {
    return groupMembers(this.proc.child.pid);
  }

  // Removes the data folder once every process of the program's group has
  // ended: WebKit's helper processes write their storage there while they
  // wind down, a moment after the program itself has gone. Helpers still
  // running 10 s after the program are a fault: they are killed and the
  // test fails.
  cleanup() {
    if (!this.proc.exited) throw new Error('the program is still running: stop it before removing its data folder');
    const group = this.proc.child.pid;
    const deadline = Date.now() + 10000;
    let left = groupMembers(group);
    while (left.length > 0 && Date.now() < deadline) {
      sleepSync(20);
      left = groupMembers(group);
    }
    if (left.length > 0) {
      try { process.kill(-group, 'SIGKILL'); } catch { /* gone meanwhile */ }
      const killed = Date.now() + 5000;
      while (groupMembers(group).length > 0 && Date.now() < killed) sleepSync(20);
    }
    rmSync(this.home, { recursive: true, force: true });
    if (left.length > 0) throw new Error(`still running 10 s after the program ended: ${left.join(', ')}`);
  }
}

function sleepSync(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// The live processes of a process group, as "name (pid)"; zombies waiting
// to be reaped have ended.
function groupMembers(group) {
  const members = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const nameEnd = stat.lastIndexOf(')');
    const [state, , processGroup] = stat.slice(nameEnd + 2).split(' ');
    if (Number(processGroup) === group && state !== 'Z' && state !== 'X') members.push(`${stat.slice(stat.indexOf('(') + 1, nameEnd)} (${entry})`);
  }
  return members;
}

// Asks a question with the streaming command from the pet page and collects
// the "ai-chat-token" events until the done event: {reply, events}, with
// reply {error} when the command failed.
export async function askStreaming(app, message, requestId) {
  return app.eval('main', `
    const events = [];
    const stop = await window.__MIREVAN__.event.listen('ai-chat-token', (event) => events.push(event.payload));
    let reply;
    try {
      reply = await window.__MIREVAN__.core.invoke('ask_ai_chat_stream', { message: ${JSON.stringify(message)}, requestId: ${JSON.stringify(requestId)} });
    } catch (error) {
      reply = { error: String(error) };
    }
    for (let i = 0; i < 50 && !events.some((e) => e.done); i++) await new Promise((r) => setTimeout(r, 20));
    stop();
    return { reply, events };`);
}

export async function xprop(screen, xid) {
  return run('xprop', ['-id', String(xid)], screen.env);
}

export async function geometry(screen, xid) {
  const text = await run('xwininfo', ['-id', String(xid)], screen.env);
  const read = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)?.[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), width: read('Width'), height: read('Height'), mapped: text.includes('IsViewable') };
}

// The pet's sprite box on the screen (fractional), from the pet window's
// place and the page's layout.
export async function spriteBox(screen, app) {
  const frame = await geometry(screen, await app.xid('main'));
  const box = await app.eval('main', `
    const style = document.documentElement.style;
    const read = (name) => parseFloat(style.getPropertyValue(name));
    return { x: read('--pal-x'), y: read('--pal-y'), width: read('--pal-width'), height: read('--pal-height') };`);
  const x = frame.x + box.x;
  const y = frame.y + box.y;
  const centre = x + box.width / 2;
  return { x, y, width: box.width, height: box.height, bottom: y + box.height, centre, centreX: centre, centreY: y + box.height / 2 };
}

export async function xdotool(screen, ...args) {
  return run('xdotool', args.map(String), screen.env);
}

// An Alt double tap that the program reads as one. Its listener times taps
// by the X server's clock; on a loaded machine the server may stamp the two
// taps further apart than a double tap allows, and the listener rightly
// reads two single taps. The pet page hears Alt's held state, so this knows
// when the listener has read the whole tap, and taps again when no
// "pal-play-toggle" came with it. Answers how many taps it took.
export async function altDoubleTap(screen, app) {
  const clear = `
    if (!window.__altTaps) {
      window.__altTaps = [];
      for (const name of ['pal-option-state', 'pal-play-toggle']) {
        await window.__MIREVAN__.event.listen(name, (event) => window.__altTaps.push([name, event.payload ?? null]));
      }
    }
    window.__altTaps.length = 0;
    return null;`;
  for (let attempt = 1; ; attempt += 1) {
    await app.eval('main', clear);
    await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
    const heard = await waitFor(async () => {
      const events = await app.eval('main', 'return window.__altTaps');
      return events.filter(([name, held]) => name === 'pal-option-state' && held === false).length >= 2 && events;
    }, { what: 'both Alt releases in the pet page' });
    if (heard.some(([name]) => name === 'pal-play-toggle')) return attempt;
    if (attempt === 3) throw new Error(`three Alt double taps in a row were read as single taps: ${JSON.stringify(heard)}`);
    // Past the double-tap window: the next tap starts afresh.
    await sleep(500);
  }
}

// Waits until the screen shows this colour (within 12 per channel) at x, y.
export async function waitForPixel(screen, x, y, [r, g, b], what) {
  const path = join(tmpdir(), `mirevan-pixel-${process.pid}.png`);
  let last = null;
  try {
    await waitFor(async () => {
      last = await (await screenshot(screen, path)).pixel(x, y);
      return Math.abs(last[0] - r) < 12 && Math.abs(last[1] - g) < 12 && Math.abs(last[2] - b) < 12;
    }, { timeout: 10000, interval: 200, what });
  } catch (error) {
    throw new Error(`${error.message}; last pixel ${last}`);
  } finally {
    rmSync(path, { force: true });
  }
}

// Takes a screenshot of the whole screen and returns a pixel reader.
export async function screenshot(screen, path = join(tmpdir(), `mirevan-shot-${process.pid}-${Date.now()}.png`)) {
  await run('import', ['-window', 'root', path], screen.env);
  return {
    path,
    async pixel(x, y) {
      const text = await run('convert', [path, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
      return text.trim().split(',').map(Number);
    },
  };
}

// A plain window of one colour (an xterm with that background), to have
// something known behind the pet.
// Clicks the card of `gameId` in the shown play menu with the pointer, as a
// user picks a game, and waits for the menu to close.
export async function pickGameCard(screen, app, gameId) {
  const menuVisible = async () => (await app.windows()).find((w) => w.label === 'play-menu')?.visible ?? false;
  const card = await waitFor(() => app.eval('play-menu', `
    const card = document.querySelector('[data-game="${gameId}"]');
    if (!card) return null;
    const rect = card.getBoundingClientRect();
    return rect.width > 0 ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : null;`), { what: `the ${gameId} card` });
  await sleep(400);
  const frame = await geometry(screen, await app.xid('play-menu'));
  await xdotool(screen, 'mousemove', Math.round(frame.x + card.x), Math.round(frame.y + card.y), 'click', 1);
  await waitFor(async () => !(await menuVisible()), { timeout: 5000, what: 'the menu to close' });
}

export async function colouredBackdrop(screen, colour, geometryText = '300x80+0+0') {
  const child = spawn('xterm', ['-bg', colour, '-fg', colour, '-geometry', geometryText, '-e', 'sleep', '600'], { env: screen.env, stdio: 'ignore' });
  const xid = await waitFor(async () => (await run('xdotool', ['search', '--pid', String(child.pid)], screen.env).catch(() => '')).trim().split('\n')[0], { what: 'xterm' });
  await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'xterm mapped' });
  return { child, xid, stop: () => child.kill('SIGTERM') };
}

// A window's own image (what it holds, before the compositor draws it) as
// raw RGB pixels.
export async function windowImage(screen, xid) {
  const { stdout } = await execFileAsync('import', ['-window', String(xid), '-depth', '8', 'rgb:-'], { env: screen.env, encoding: 'buffer', maxBuffer: 1 << 26 });
  const frame = await geometry(screen, xid);
  return { width: frame.width, height: frame.height, data: stdout };
}

// Waits until the pet page says it is ready.
export async function petReady(app) {
  await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), {
    timeout: 20000,
    what: 'the pet to be ready',
  });
}

// A suite's display and program, started together: `display` goes to
// startDisplay, the rest to startApp; with `ready` the pet page is awaited.
// What a failed start got running is stopped again before it rejects.
export async function startSession({ display, ready = false, ...appOptions } = {}) {
  const screen = await startDisplay(display);
  let app;
  try {
    app = await startApp(screen, appOptions);
    if (ready) await petReady(app);
    return { screen, app };
  } catch (error) {
    await stopSession({ screen, app });
    throw error;
  }
}

// Stops what startSession (or startDisplay and startApp) started: the
// program at once, its data folder, then the display.
export async function stopSession({ screen, app } = {}) {
  await app?.stop('SIGKILL');
  app?.cleanup();
  await screen?.stop();
}
