import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, colouredBackdrop, geometry, NO_FEED_URL, RESTING_PET_CONFIG, run, sleep, startApp, startDisplay, startSession, stopSession, waitFor, waitForPixel, xdotool, xprop } from './harness.mjs';

describe('desktop shell', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ config: RESTING_PET_CONFIG }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('shows the pet window as an undecorated, sticky, always-on-top window outside the taskbar', async () => {
    const xid = await app.xid('main');
    const props = await xprop(screen, xid);
    assert.match(props, /^WM_NAME\(\w+\) = "Mirevan"$/m);
    assert.ok(/_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/.test(props) || /_NET_WM_STATE_STICKY/.test(props), props);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    // Motif hints: the decorations flag (2) set with no decorations.
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    // It does not take the keyboard when shown.
    assert.match(props, /Client accepts input or input focus: False/);
    // No frame around it: the X window is the page's own size (the size
    // its first layout gave it).
    const frame = await geometry(screen, xid);
    assert.deepEqual([frame.width, frame.height], await app.eval('main', 'return [window.innerWidth, window.innerHeight]'));
  });

  it('shows what is behind the transparent parts of the pet window', async () => {
    const xid = await app.xid('main');
    const backdrop = await colouredBackdrop(screen, '#3060c0', '400x200+0+0');
    try {
      await xdotool(screen, 'windowmove', xid, 20, 20);
      await xdotool(screen, 'windowraise', xid);
      await waitFor(async () => (await geometry(screen, xid)).x === 20, { what: 'the pet window to move' });
      await waitForPixel(screen, 30, 30, [0x30, 0x60, 0xc0], 'the backdrop through the pet window');
    } finally {
      backdrop.stop();
    }
  });

  it('moves its window when the page starts a drag on a press', async () => {
    // The pet page places and shapes its window as it boots: the test moves
    // and shapes it once that is done.
    await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { what: 'the pet to be ready' });
    const xid = await app.xid('main');
    await xdotool(screen, 'windowmove', xid, 400, 300);
    await waitFor(async () => (await geometry(screen, xid)).x === 400, { what: 'the pet window to move' });
    // The whole window takes the press (the pet page lets presses beside
    // the sprite through until its next layout, which may come first: then
    // the press is tried again).
    await app.eval('main', `
      window.__dragStarted = false;
      window.addEventListener('mousedown', async () => {
        await window.__MIREVAN__.window.getCurrentWindow().startDragging();
        window.__dragStarted = true;
      }, { once: true });
      return null;`);
    let moved;
    try {
      await waitFor(async () => {
        await app.eval('main', 'await window.__MIREVAN__.window.getCurrentWindow().setShape({ input: null }); return null;');
        await xdotool(screen, 'mousemove', 420, 320, 'mousedown', 1);
        const started = await waitFor(() => app.eval('main', 'return window.__dragStarted'), { timeout: 2000, what: 'the drag' }).catch(() => false);
        if (!started) await xdotool(screen, 'mouseup', 1);
        return started;
      }, { what: 'the page to start the drag' });
      // The window manager takes the pointer once it has the drag request:
      // the pointer moves on until the window follows it.
      let step = 0;
      moved = await waitFor(async () => {
        step += 1;
        await xdotool(screen, 'mousemove', 540 + (step % 2) * 20, 400 + (step % 2) * 20);
        const frame = await geometry(screen, xid);
        return frame.x > 450 && frame;
      }, { what: 'the drag to move the window' });
    } finally {
      await xdotool(screen, 'mouseup', 1);
    }
    assert.ok(moved.y > 330, JSON.stringify(moved));
  });

  it('lets clicks outside the shape the page shows through to the window below', async () => {
    // The pet page shapes its own window, so this check uses a second, still
    // window of the application (the about page), away from the pet.
    await app.createWindow('shape-probe', 'about.html');
    await waitFor(async () => app.eval('shape-probe', "return location.protocol === 'app:' && document.readyState === 'complete'"), { what: 'the probe page' });
    const xid = await app.xid('shape-probe');
    await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the probe window' });
    await xdotool(screen, 'windowmove', xid, 900, 40);
    await waitFor(async () => Math.abs((await geometry(screen, xid)).x - 900) < 30, { what: 'the probe window to move' });
    await app.eval('shape-probe', `
      window.__clicks = [];
      window.addEventListener('mousedown', (event) => window.__clicks.push([event.clientX, event.clientY]), true);
      // The page itself does nothing with the test's clicks.
      for (const name of ['mousedown', 'mouseup', 'click']) {
        window.addEventListener(name, (event) => { event.preventDefault(); event.stopPropagation(); }, true);
      }
      await window.__MIREVAN__.window.getCurrentWindow().setShape({ input: [{ x: 20, y: 120, width: 50, height: 50 }], visible: null });
      return null;`);
    const frame = await geometry(screen, xid);
    const clicked = () => app.eval('shape-probe', 'return window.__clicks');
    // A first click inside the shape reaches the page only after the program
    // has handled its events since the shape request: the shape is on the
    // server then.
    await xdotool(screen, 'mousemove', frame.x + 40, frame.y + 140, 'click', 1);
    await waitFor(async () => (await clicked()).length > 0, { what: 'a first click inside the shape' });
    await app.eval('shape-probe', 'window.__clicks = []; return null');
    // Below the page's header, whose presses start a window drag.
    await xdotool(screen, 'mousemove', frame.x + 150, frame.y + 150, 'click', 1);
    await xdotool(screen, 'mousemove', frame.x + 40, frame.y + 140, 'click', 1);
    const clicks = await waitFor(async () => {
      const list = await clicked();
      return list.length > 0 && list;
    }, { what: 'a click inside the shape' });
    assert.deepEqual(clicks, [[40, 140]]);
  });

  it('tells the pet window when the work area changes', async () => {
    await app.eval('main', `
      window.__displayChanges = 0;
      await window.__MIREVAN__.event.listen('pal-display-changed', () => { window.__displayChanges += 1; });
      return null;`);
    await run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0,0,1280,760'], screen.env);
    await run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0,0,1280,750'], screen.env);
    const count = await waitFor(async () => app.eval('main', 'return window.__displayChanges'), { what: 'pal-display-changed' });
    assert.equal(count, 1);
    // Notifications that arrive together are announced once: a later change
    // is announced after any second announcement of the first burst would
    // have been (its wait started later), so the count goes to two, not three.
    await run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0,0,1280,740'], screen.env);
    await waitFor(async () => (await app.eval('main', 'return window.__displayChanges')) >= 2, { what: 'the second pal-display-changed' });
    assert.equal(await app.eval('main', 'return window.__displayChanges'), 2);
  });

  it('answers commands from the page and rejects unknown ones', async () => {
    const about = await app.invoke('get_app_about');
    assert.equal(about.ok, true);
    assert.deepEqual(Object.keys(about.value), ['name', 'version', 'commit']);
    assert.equal(about.value.name, 'Mirevan');
    assert.equal(about.value.version, '0.3.1');
    assert.match(about.value.commit, /^([0-9a-f]{7,}|unknown)$/);

    assert.deepEqual(await app.invoke('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
    assert.deepEqual(await app.invoke('Get_app_about'), { ok: false, error: 'Command Get_app_about not found' });
  });

  it('returns event payloads as data, never as script', async () => {
    const tricky = "</script><script>window.__owned = 1</script>'\"\u2028";
    const got = await app.eval('main', `
      let received = null;
      const stop = await window.__MIREVAN__.event.listen('pal-test-echo', (event) => { received = event.payload; });
      await window.__MIREVAN__.event.emit('pal-test-echo', { text: ${JSON.stringify(tricky)} });
      for (let i = 0; i < 50 && received === null; i++) await new Promise((r) => setTimeout(r, 20));
      stop();
      return { received, owned: window.__owned ?? null };`);
    assert.deepEqual(got, { received: { text: tricky }, owned: null });
  });

  it('refuses asset:// files outside its scope', async () => {
    const status = await app.eval('main', `
      const url = window.__MIREVAN__.core.convertFileSrc('/etc/passwd');
      try { const response = await fetch(url); return 'status ' + response.status; } catch (error) { return 'refused'; }`);
    assert.equal(status, 'refused');
  });

  it('never navigates away from the application', async () => {
    const before = await app.eval('main', 'return location.href');
    await app.eval('main', "location.href = 'file:///etc/hostname'; return null");
    await sleep(300);
    await app.eval('main', "window.open('https://example.invalid/'); return null");
    await sleep(300);
    assert.equal(await app.eval('main', 'return location.href'), before);
    const known = new Set(['main', 'pal-menu', 'play-menu', 'murro-chat', 'screen-osd', 'mirevan-help', 'mirevan-about', 'mirevan-notifications',
      'shape-probe', 'storage-peer']);
    assert.deepEqual((await app.windows()).map((w) => w.label).filter((label) => !known.has(label)), []);
  });

  it('fires the storage event in another web view', async () => {
    await app.createWindow('storage-peer');
    await waitFor(async () => app.eval('storage-peer', "return location.protocol === 'app:' && document.readyState === 'complete'"), { what: 'second page' });
    await app.eval('storage-peer', `
      window.__storageSeen = null;
      // The pet page keeps its own entries too; only the test's key counts.
      window.addEventListener('storage', (event) => {
        if (event.key === 'mirevan.test.shared') window.__storageSeen = event.key + '=' + event.newValue;
      });
      return null;`);
    const value = `v${Date.now()}`;
    await app.eval('main', `localStorage.setItem('mirevan.test.shared', ${JSON.stringify(value)}); return null`);
    const seen = await waitFor(async () => app.eval('storage-peer', 'return window.__storageSeen'), { what: 'storage event' });
    assert.equal(seen, `mirevan.test.shared=${value}`);
  });
});

describe('process end', () => {
  it('leaves with exit code 0 on SIGTERM and SIGINT', async () => {
    const screen = await startDisplay({ compositor: false });
    try {
      for (const signal of ['SIGTERM', 'SIGINT']) {
        const app = await startApp(screen);
        // Signal the program itself, not the session bus wrapper.
        const pid = Number((await xprop(screen, await app.xid('main'))).match(/_NET_WM_PID\(CARDINAL\) = (\d+)/)[1]);
        process.kill(pid, signal);
        const exit = await app.proc.exit;
        app.cleanup();
        assert.equal(exit.code, 0, `${signal}: ${app.proc.err}`);
      }
    } finally {
      await screen.stop();
    }
  });
});

describe('one pet per data folder', () => {
  let screen;
  let app;
  let home;
  const data = () => join(home, 'app.mirevan.pet');
  const secondStart = (extraEnv = {}) => new Promise((done) => {
    // The second start's own session bus, as a user's would be another
    // login's or the same: the data folder alone decides.
    const child = spawn('dbus-run-session', ['--', binary], {
      env: { ...screen.env, XDG_DATA_HOME: home, XDG_CACHE_HOME: join(home, 'cache'), ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    // A second pet that starts instead is ended with its helpers.
    const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 60000);
    child.on('exit', (code, signal) => { clearTimeout(timer); done({ code, signal, out, err }); });
  });

  before(async () => {
    screen = await startDisplay({ compositor: false });
    home = mkdtempSync(join(tmpdir(), 'mirevan-e2e-'));
    mkdirSync(data(), { recursive: true });
    writeFileSync(join(data(), 'notifications-cache.json'), JSON.stringify({ feedUrlOverride: NO_FEED_URL }));
    // What runs killed in the middle of their work left: temporary files of
    // writes by processes that are gone (a process id above the kernel's
    // maximum), an upload's staging folder nothing changed in for an hour,
    // and an agent's image copy as old. A write in progress by a live
    // process (this test) and a fresh upload folder stay.
    const gone = '4194305';
    writeFileSync(join(data(), `.config.yaml.tmp-${gone}-0123456789abcdef`), 'partial');
    writeFileSync(join(data(), `.notifications-cache.json.tmp-${gone}-0123456789abcdef`), 'partial');
    writeFileSync(join(data(), `.ai-chat-config.json.bak.tmp-${gone}-0123456789abcdef`), 'partial');
    writeFileSync(join(data(), `.config.yaml.tmp-${process.pid}-00000000000000aa`), 'in progress');
    mkdirSync(join(data(), 'ai-chat', 'screenshots'), { recursive: true });
    mkdirSync(join(data(), 'ai-chat', 'cli', 'claude'), { recursive: true });
    writeFileSync(join(data(), 'ai-chat', `.openclaw-device.json.tmp-${gone}-0123456789abcdef`), 'partial');
    writeFileSync(join(data(), 'ai-chat', 'screenshots', `.window-1.jpg.tmp-${gone}-0123456789abcdef`), 'partial');
    const hourAgo = new Date(Date.now() - 3700 * 1000);
    const image = join(data(), 'ai-chat', 'cli', 'claude', 'mirevan-image-1.png');
    writeFileSync(image, 'x');
    utimesSync(image, hourAgo, hourAgo);
    mkdirSync(join(data(), '.avatar-staging', 'Ab12Cd', 'dobu'), { recursive: true });
    writeFileSync(join(data(), '.avatar-staging', 'Ab12Cd', 'dobu', 'spritesheet.webp'), 'x');
    for (const path of ['Ab12Cd/dobu/spritesheet.webp', 'Ab12Cd/dobu', 'Ab12Cd']) utimesSync(join(data(), '.avatar-staging', path), hourAgo, hourAgo);
    mkdirSync(join(data(), '.avatar-staging', 'Fresh1'), { recursive: true });
    app = await startApp(screen, { dataDir: home, config: RESTING_PET_CONFIG });
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('removes what interrupted work left and keeps what a live process writes', async () => {
    // The running program's own writes (the notifications cache at start)
    // may be in flight meanwhile: its process id is in the instance lock.
    const running = readFileSync(join(data(), '.instance.lock'), 'utf8').trim();
    const left = (folder) => readdirSync(join(data(), folder))
      .filter((name) => (name.includes('.tmp-') && !name.includes(`.tmp-${running}-`)) || name.startsWith('mirevan-image-')).sort();
    assert.deepEqual(left('.'), [`.config.yaml.tmp-${process.pid}-00000000000000aa`]);
    assert.deepEqual(left('ai-chat'), []);
    assert.deepEqual(left('ai-chat/screenshots'), []);
    assert.deepEqual(left('ai-chat/cli/claude'), []);
    assert.deepEqual(readdirSync(join(data(), '.avatar-staging')), ['Fresh1']);
  });

  it('a second start brings the running pet forward and exits without a second pet', async () => {
    await app.trayClick('tray-toggle-pal');
    await waitFor(async () => !(await app.windows()).find((w) => w.label === 'main').visible, { what: 'the pet hidden' });
    const second = await secondStart();
    assert.equal(second.code, 0, second.err);
    assert.match(second.out, /already running with the data folder .*: its pet was brought to the front/);
    await waitFor(async () => (await app.windows()).find((w) => w.label === 'main').visible, { what: 'the pet shown again' });
    // One pet window on the display, the first start's.
    const pets = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Mirevan$'], screen.env).catch(() => '')).trim().split('\n').filter(Boolean);
    assert.deepEqual(pets, [String(await app.xid('main'))]);
    assert.equal(app.proc.exited, null);
  });

  it('a start on another data folder runs beside it', async () => {
    const other = await startApp(screen);
    try {
      assert.equal(other.proc.exited, null);
      assert.equal(app.proc.exited, null);
    } finally {
      await other.stop('SIGKILL');
      other.cleanup();
    }
  });

  it('the test control socket never replaces a file that is not a socket', async () => {
    const other = mkdtempSync(join(tmpdir(), 'mirevan-e2e-'));
    const notes = join(other, 'notes.txt');
    writeFileSync(notes, 'keep me');
    const child = spawn('dbus-run-session', ['--', binary], {
      env: { ...screen.env, XDG_DATA_HOME: other, XDG_CACHE_HOME: join(other, 'cache'), MIREVAN_TEST_SOCKET: notes },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let err = '';
    child.stderr.on('data', (chunk) => { err += chunk; });
    try {
      await waitFor(() => err.includes('test control socket unavailable'), { timeout: 30000, what: 'the refusal' });
      assert.match(err, /is not a socket/);
      assert.equal(readFileSync(notes, 'utf8'), 'keep me');
    } finally {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
      await new Promise((done) => (child.exitCode !== null || child.signalCode !== null ? done() : child.on('exit', done)));
      await sleep(500);
      rmSync(other, { recursive: true, force: true });
    }
  });
});
