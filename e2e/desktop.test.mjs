// The desktop layer against the real program: global modifier taps and
// mouse events reach the pet page, the geometry queries see the screen and
// other windows as xwininfo does, and the pet window moves and takes or
// gives back the keyboard on command.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { geometry, RESTING_PET_CONFIG, run, startApp, startDisplay, stopSession, waitFor, xdotool } from './harness.mjs';

const recordedEvents = ['pal-control-double', 'pal-play-toggle', 'pal-option-state', 'pal-global-pointer'];

// An xterm at a known place, as another application the pet can stand on.
async function startXterm(screen, geometryText) {
  const child = spawn('xterm', ['-geometry', geometryText, '-e', 'sleep', '600'], { env: screen.env, stdio: 'ignore' });
  const xid = await waitFor(async () => {
    const found = (await run('xdotool', ['search', '--pid', String(child.pid)], screen.env).catch(() => '')).trim().split('\n').filter(Boolean);
    return found.length ? Number(found[found.length - 1]) : null;
  }, { what: 'xterm' });
  await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'xterm mapped' });
  return { child, xid, stop: () => child.kill('SIGTERM') };
}

async function activeWindow(screen) {
  return Number((await run('xdotool', ['getactivewindow'], screen.env).catch(() => '0')).trim());
}

// The window manager's frame around a client: its parent window.
async function frameOf(screen, xid) {
  const tree = await run('xwininfo', ['-children', '-id', String(xid)], screen.env);
  const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)?.[1];
  assert.ok(parent, tree);
  return geometry(screen, parent);
}

describe('desktop layer', () => {
  let screen;
  let app;

  before(async () => {
    screen = await startDisplay();
    app = await startApp(screen, { config: RESTING_PET_CONFIG });
    await app.eval('main', `
      window.__desktopEvents = [];
      for (const name of ${JSON.stringify(recordedEvents)}) {
        await window.__MIREVAN__.event.listen(name, (event) => window.__desktopEvents.push([name, event.payload ?? null]));
      }
      window.__keys = [];
      // Recorded before the page's own handlers, which may keep a key to
      // themselves (the composer's text field does).
      window.addEventListener('keydown', (event) => window.__keys.push(event.key), true);
      return null;`);
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  const events = () => app.eval('main', 'return window.__desktopEvents');
  const named = async (name) => (await events()).filter(([event]) => event === name);

  // Clicks the empty top-right corner of the desktop and waits until the
  // pet page has heard of it: the listener reports input in order, so every
  // event of earlier input has arrived by then. The marker's own events are
  // dropped.
  async function drained() {
    await app.eval('main', 'window.__desktopEvents.push(["marker"]); return null');
    await xdotool(screen, 'mousemove', screen.width - 2, 2, 'click', 1);
    await waitFor(async () => {
      const list = await events();
      const marker = list.findIndex(([event]) => event === 'marker');
      return list.slice(marker).some(([event, kind]) => event === 'pal-global-pointer' && kind === 'left-up');
    }, { what: 'the marker click' });
    await app.eval('main', `
      const marker = window.__desktopEvents.findIndex(([event]) => event === 'marker');
      window.__desktopEvents.length = marker;
      return null;`);
  }

  // The page answers a double tap by itself: a Control double tap brings the
  // pet and its composer to the cursor, an Alt double tap enters play mode,
  // and either then asks for the keyboard, a second or two later on a busy
  // machine. A test that taps waits for that answer and taps again to go
  // back to free mode, so that no late keyboard request of the page takes
  // the keyboard from a window a later test activates.
  async function tapBack(key, answered) {
    await waitFor(() => app.eval('main', `return ${answered}`), { what: `the page's answer to the ${key} double tap` });
    await xdotool(screen, 'key', '--delay', 200, key, key);
    await waitFor(async () => (await app.eval('main', 'return document.body.dataset.palMode')) === 'free', { what: 'free mode again' });
  }

  beforeEach(async () => {
    await drained();
    await app.eval('main', 'window.__desktopEvents.length = 0; window.__keys.length = 0; return null');
  });

  it('starts the listener quietly, and runs on without a tray host after one warning', async () => {
    // A normal start prints nothing about the listener.
    assert.doesNotMatch(app.proc.err, /tap|monitor|listener/);
    assert.equal(app.proc.err.split('\n').filter((line) => line.includes('tray')).join('\n'),
      'warning: no system tray is running; the tray menu is not shown');
    assert.deepEqual(await app.invoke('get_control_permission_status'), {
      ok: true, value: { ready: true, inputMonitoring: true, accessibility: true },
    });
  });

  it('turns a Control double tap into exactly one pal-control-double', async () => {
    await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    await waitFor(async () => (await named('pal-control-double')).length > 0, { what: 'pal-control-double' });
    await drained();
    assert.equal((await named('pal-control-double')).length, 1);
    assert.equal((await named('pal-play-toggle')).length, 0);
    assert.equal((await named('pal-option-state')).length, 0);
    await tapBack('Control_L', "document.body.dataset.palMode === 'standby' && document.getElementById('pal-say').classList.contains('is-chat')");
  });

  it('turns an Alt double tap into exactly one pal-play-toggle with the held states', async () => {
    await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
    await waitFor(async () => (await named('pal-play-toggle')).length > 0, { what: 'pal-play-toggle' });
    await drained();
    assert.equal((await named('pal-play-toggle')).length, 1);
    assert.equal((await named('pal-control-double')).length, 0);
    assert.deepEqual((await named('pal-option-state')).map(([, held]) => held), [true, false, true, true, false]);
    await tapBack('Alt_L', "document.body.dataset.palMode === 'play'");
  });

  it('sends a press, a drag and a release anywhere on the screen to the pet page', async () => {
    await xdotool(screen, 'mousemove', 900, 600, 'mousedown', 1, 'sleep', 0.1, 'mousemove', 950, 640, 'sleep', 0.1,
      'mousemove_relative', 15, 15, 'sleep', 0.1, 'mouseup', 1);
    await waitFor(async () => (await named('pal-global-pointer')).some(([, kind]) => kind === 'left-up'), { what: 'left-up' });
    const kinds = (await named('pal-global-pointer')).map(([, kind]) => kind);
    assert.equal(kinds[0], 'left-down');
    assert.equal(kinds[kinds.length - 1], 'left-up');
    assert.ok(kinds.slice(1, -1).length >= 1 && kinds.slice(1, -1).every((kind) => kind === 'left-dragged'), kinds.join(','));
  });

  it('reports the work area and the cursor in logical points', async () => {
    assert.deepEqual(await app.invoke('get_display_bounds'), {
      ok: true, value: { available: true, left: 0, top: 0, width: screen.width, height: screen.height },
    });
    await xdotool(screen, 'mousemove', 401, 302);
    assert.deepEqual(await app.invoke('get_cursor_position'), { ok: true, value: { available: true, x: 401, y: 302 } });
  });

  it('gives the frame of the active xterm as the platform window', async () => {
    const xterm = await startXterm(screen, '80x24+150+120');
    try {
      await xdotool(screen, 'windowactivate', '--sync', xterm.xid);
      const frame = await frameOf(screen, xterm.xid);
      const answer = await waitFor(async () => {
        const reply = await app.invoke('get_platform_windows');
        return reply.ok && reply.value.length === 1 && reply.value;
      }, { what: 'a platform window' });
      assert.deepEqual(answer, [{ id: xterm.xid, x: frame.x, y: frame.y, width: frame.width, height: frame.height }]);
      const client = await geometry(screen, xterm.xid);
      assert.ok(frame.height > client.height, 'the title bar belongs to the frame');
    } finally {
      xterm.stop();
    }
  });

  it('moves and resizes the pet window where it is asked to', async () => {
    const xid = await app.xid('main');
    const reply = await app.invoke('move_pet_window', { x: 333, y: 222, width: 260, height: 270 });
    assert.deepEqual(reply, { ok: true, value: null });
    await waitFor(async () => {
      const frame = await geometry(screen, xid);
      return frame.x === 333 && frame.y === 222 && frame.width === 260 && frame.height === 270;
    }, { what: 'the pet window at 333,222 260x270' });

    const refused = await app.invoke('move_pet_window', { x: 1, y: 2, width: 3 });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /invalid args|missing required key/);
  });

  it('takes the keyboard on focus_pet_window and gives it back on release', async () => {
    const xterm = await startXterm(screen, '60x10+600+400');
    try {
      await xdotool(screen, 'windowactivate', '--sync', xterm.xid);
      const pet = await app.xid('main');
      assert.deepEqual(await app.invoke('focus_pet_window'), { ok: true, value: null });
      await waitFor(async () => (await activeWindow(screen)) === pet, { what: 'the pet window to be active' });
      await xdotool(screen, 'type', '--delay', 60, 'ab');
      await waitFor(async () => (await app.eval('main', 'return window.__keys.join("")')) === 'ab', { what: 'typed keys in the page' });

      assert.deepEqual(await app.invoke('release_pet_keyboard_focus'), { ok: true, value: null });
      await waitFor(async () => (await activeWindow(screen)) !== pet, { what: 'the keyboard to leave the pet window' });
      await xdotool(screen, 'type', '--delay', 60, 'cd');
      // Keys reach the windows in order: with the keyboard back, a later key
      // arrives after "cd" would have.
      assert.deepEqual(await app.invoke('focus_pet_window'), { ok: true, value: null });
      await waitFor(async () => (await activeWindow(screen)) === pet, { what: 'the pet window to be active again' });
      await xdotool(screen, 'type', 'e');
      await waitFor(async () => (await app.eval('main', 'return window.__keys.join("")')).endsWith('e'), { what: 'the key typed after' });
      assert.equal(await app.eval('main', 'return window.__keys.join("")'), 'abe');
      assert.deepEqual(await app.invoke('release_pet_keyboard_focus'), { ok: true, value: null });
    } finally {
      xterm.stop();
    }
  });

  it('refuses an unknown play game and accepts a listed one', async () => {
    assert.deepEqual(await app.invoke('select_play_game', { gameId: 'CoinRush' }), { ok: false, error: 'Unknown play game' });
    const got = await app.eval('main', `
      let received = null;
      const stop = await window.__MIREVAN__.event.listen('pal-play-game-selected', (event) => { received = event.payload; });
      await window.__MIREVAN__.core.invoke('select_play_game', { gameId: 'rainning' });
      for (let i = 0; i < 50 && received === null; i++) await new Promise((r) => setTimeout(r, 20));
      stop();
      return received;`);
    assert.equal(got, 'rainning');
  });
});
