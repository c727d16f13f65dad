// The auxiliary windows of the real program under Xvfb: the guide and the
// about window, the click-through marker overlay, and hidden windows
// released and built again as the user left them.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { colouredBackdrop, geometry, RESTING_PET_CONFIG, run, screenshot, sleep, startApp, startDisplay, startSession, stopSession, SURFACE_LABELS as SURFACES, waitFor, waitForPixel, xdotool } from './harness.mjs';

async function visible(app, label) {
  return (await app.windows()).find((w) => w.label === label)?.visible ?? false;
}

async function activeWindow(screen) {
  const text = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW'], screen.env);
  const match = /window id # (0x[0-9a-f]+)/i.exec(text);
  return match ? Number.parseInt(match[1], 16) : 0;
}

function near(actual, expected, tolerance = 40) {
  return actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
}

// An xev window: reports the pointer events that reach it.
async function clickProbe(screen, geometryText) {
  const child = spawn('stdbuf', ['-oL', 'xev', '-geometry', geometryText, '-event', 'button'], { env: screen.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const probe = { child, output: '', stop: () => child.kill('SIGTERM') };
  child.stdout.on('data', (chunk) => { probe.output += chunk; });
  // xev names its window on its first output line (line-buffered: it
  // writes to a pipe).
  const id = await waitFor(() => /Outer window is (0x[0-9a-f]+)/i.exec(probe.output)?.[1], { what: 'the xev window' });
  await waitFor(async () => (await geometry(screen, id)).mapped, { what: 'the xev window to map' });
  probe.frame = await geometry(screen, id);
  return probe;
}

describe('auxiliary windows', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession());
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('builds no auxiliary page at start-up but the guide a new user is shown', async () => {
    // The guide opens by itself for a new user; the feed fetch at start is
    // the pet page's (its failure is recorded), so no notifications page.
    await waitFor(async () => (await visible(app, 'mirevan-help')), { what: 'the guide for a new user' });
    await waitFor(async () => (await app.invoke('get_notifications')).value?.lastError, { what: 'the start-up fetch failure' });
    await sleep(1500);
    const windows = await app.windows();
    assert.deepEqual(SURFACES.filter((label) => windows.some((w) => w.label === label)), ['mirevan-help']);
    assert.doesNotMatch(app.proc.err, /failed to prepare/);
  });

  it('opens a window built after a broadcast with the state the broadcast carried', async () => {
    assert.equal((await app.windows()).some((w) => w.label === 'mirevan-about'), false, 'the about window is not built yet');
    // Every window hears of the change; the about window does not exist to hear it.
    assert.equal((await app.invoke('set_language', { language: 'zh-CN' })).ok, true);
    try {
      assert.deepEqual(await app.invoke('open_about_window'), { ok: true, value: null });
      await waitFor(async () => (await visible(app, 'mirevan-about')), { what: 'the about window' });
      await waitFor(async () => (await app.eval('mirevan-about', 'return document.body.innerText')).includes('关于'), { timeout: 5000, what: 'the Chinese about window' });
      assert.deepEqual(await app.invoke('hide_about_window'), { ok: true, value: null });
    } finally {
      await app.invoke('set_language', { language: 'en-US' });
    }
  });

  it('opens the guide centred and focused, hides it on a close request and opens it again', async () => {
    await xdotool(screen, 'mousemove', 640, 400);
    assert.deepEqual(await app.invoke('open_help_window'), { ok: true, value: null });
    const xid = await app.xid('mirevan-help');
    // The work area is the whole 1280 × 800 screen: (1280 - 460) / 2, (800 - 480) / 2.
    const frame = await waitFor(async () => {
      const current = await geometry(screen, xid);
      return current.mapped && current.x === 410 && current.y === 160 && current;
    }, { what: 'the guide centred' });
    assert.deepEqual([frame.width, frame.height], [460, 480]);
    await waitFor(async () => (await activeWindow(screen)) === xid, { what: 'the guide to take the keyboard' });

    // Alt+F4 makes the window manager ask the window to close.
    await xdotool(screen, 'key', 'alt+F4');
    await waitFor(async () => !(await geometry(screen, xid)).mapped, { what: 'the guide to hide' });
    assert.ok((await app.windows()).some((w) => w.label === 'mirevan-help'), 'the window is kept');
    assert.equal(await visible(app, 'mirevan-help'), false);

    assert.deepEqual(await app.invoke('open_help_window'), { ok: true, value: null });
    await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the guide to show again' });
    assert.equal(await app.xid('mirevan-help'), xid);
    assert.deepEqual(await app.invoke('hide_help_window'), { ok: true, value: null });
    await waitFor(async () => !(await geometry(screen, xid)).mapped, { what: 'the guide to hide' });
  });

  it('shows the version in the about window', async () => {
    assert.deepEqual(await app.invoke('open_about_window'), { ok: true, value: null });
    const text = await waitFor(async () => {
      const body = await app.eval('mirevan-about', 'return document.body.innerText');
      return body.includes('v0.3.1') && body;
    }, { what: 'the about page' });
    assert.match(text, /Mirevan/);
    assert.deepEqual(await app.invoke('hide_about_window'), { ok: true, value: null });
  });

  it('draws numbered markers over the screen, lets clicks through and hides after its duration', async () => {
    const backdrop = await colouredBackdrop(screen, '#203040', '1280x800+0+0');
    // Away from the screen's centre, where a guide opened at start-up for
    // a new user sits, and from its bottom, where the pet walks.
    const probe = await clickProbe(screen, '200x160+1000+60');
    try {
      const centre = [probe.frame.x + Math.round(probe.frame.width / 2), probe.frame.y + Math.round(probe.frame.height / 2)];
      const points = [
        { x: 150, y: 150, label: 'Alpha' },
        { n: 2, x: centre[0], y: centre[1], label: 'Beta' },
        { x: 250, y: 420, label: 'Gamma' },
      ];
      const shown = await app.invoke('show_screen_osd', { points, durationMs: 8000 });
      assert.deepEqual(shown, { ok: true, value: null });
      const overlay = await app.xid('screen-osd');
      await waitFor(async () => {
        const frame = await geometry(screen, overlay);
        return frame.mapped && frame.x === 0 && frame.y === 0 && frame.width === 1280 && frame.height === 800;
      }, { what: 'the overlay over the monitor' });

      const drawn = await app.markers();
      assert.equal(drawn.visible, true);
      assert.deepEqual(drawn.markers.map(({ n, label, x, y }) => ({ n, label, x, y })), [
        { n: 1, label: 'Alpha', x: 150, y: 150 },
        { n: 2, label: 'Beta', x: centre[0], y: centre[1] },
        { n: 3, label: 'Gamma', x: 250, y: 420 },
      ]);
      assert.equal(drawn.durationMs, 8000);
      assert.notEqual(await activeWindow(screen), overlay, 'the overlay never takes the keyboard');

      // Drawn at once; the layer fades in over 150 ms.
      const backdropColour = [0x20, 0x30, 0x40];
      await waitFor(async () => {
        const shot = await screenshot(screen);
        const background = await shot.pixel(640, 60);
        assert.ok(near(background, backdropColour, 12), `the screen shows through: ${background}`);
        for (const point of points) {
          if (near(await shot.pixel(point.x, point.y), backdropColour)) return false;
          // Inside the disc the soft fill shows over the screen, never black.
          const inside = await shot.pixel(point.x + 15, point.y + 15);
          assert.ok(inside.some((channel) => channel > 0x30), `the disc at ${point.x},${point.y} is dark: ${inside}`);
        }
        return true;
      }, { timeout: 8000, interval: 300, what: 'the markers on the screen' });

      // Shown again with its full 8 s for the rest: on a slow machine the
      // checks above may take most of the first show's time.
      const shownAt = Date.now();
      assert.deepEqual(await app.invoke('show_screen_osd', { points, durationMs: 8000 }), { ok: true, value: null });
      // A click on a marker reaches the window below it while the overlay
      // is up.
      await xdotool(screen, 'mousemove', centre[0], centre[1], 'click', 1);
      await waitFor(() => probe.output.includes('ButtonPress'), { what: 'the click below the overlay' });
      assert.equal(await visible(app, 'screen-osd'), true);

      // The overlay hides itself once its 8 s are over (and its fade), not
      // before: a look that finds it hidden comes 8 s after the show at the
      // earliest.
      let hiddenAfter;
      await waitFor(async () => {
        if (await visible(app, 'screen-osd')) return false;
        hiddenAfter = Date.now() - shownAt;
        return true;
      }, { timeout: 12000, what: 'the overlay to hide itself' });
      assert.ok(hiddenAfter >= 8000, `hidden ${hiddenAfter} ms after it was shown for 8 s`);
      await waitFor(async () => !(await geometry(screen, overlay)).mapped, { what: 'the overlay to unmap' });
    } finally {
      probe.stop();
      backdrop.stop();
    }
  });

  it('answers the target point and refuses malformed overlay calls', async () => {
    assert.deepEqual(await app.invoke('screen_tutor_target_point', { x: 150000, y: -3 }),
      { ok: true, value: { available: true, x: 100000, y: -3, scaleFactor: 1 } });
    const refused = await app.invoke('show_screen_osd', { points: [{ x: 1 }] });
    assert.deepEqual(refused, { ok: false, error: 'invalid args `points` for command `show_screen_osd`: missing field `y`' });
    assert.deepEqual(await app.invoke('emit_surface_window_event', { label: 'nowhere', event: 'e', payload: 1 }),
      { ok: false, error: 'surface_not_ready' });
  });
});

describe('marker overlay without a compositing manager', () => {
  it('keeps the screen visible around the markers, with no dark square, and says so once', async () => {
    const screen = await startDisplay({ compositor: false });
    const app = await startApp(screen);
    const backdrop = await colouredBackdrop(screen, '#203040', '1280x800+0+0');
    try {
      const points = [{ x: 300, y: 300, label: 'Alpha' }, { x: 900, y: 500, label: 'Beta' }];
      for (let round = 0; round < 2; round += 1) {
        assert.deepEqual(await app.invoke('show_screen_osd', { points, durationMs: 8000 }), { ok: true, value: null });
      }
      const backdropColour = [0x20, 0x30, 0x40];
      await waitFor(async () => {
        const shot = await screenshot(screen);
        // Away from the markers the screen is what lies below, not black.
        for (const [x, y] of [[100, 100], [640, 700], [1200, 60]]) {
          const pixel = await shot.pixel(x, y);
          if (!near(pixel, backdropColour, 12)) throw new Error(`the overlay hides the screen at ${x},${y}: ${pixel}`);
        }
        for (const point of points) {
          if (near(await shot.pixel(point.x, point.y), backdropColour)) return false;
          // The disc's see-through fill and the square around it are cut
          // away: the screen shows there, not a dark square.
          for (const [dx, dy] of [[15, 15], [-20, 12], [-30, -30], [45, 0]]) {
            const pixel = await shot.pixel(point.x + dx, point.y + dy);
            if (!near(pixel, backdropColour, 12)) throw new Error(`a dark square at ${point.x + dx},${point.y + dy}: ${pixel}`);
          }
        }
        return true;
      }, { timeout: 10000, interval: 300, what: 'the markers on a screen without a compositor' });
      await screenshot(screen, '/tmp/markers-without-compositor.png');
      const drawn = await app.markers();
      assert.equal(drawn.blends, false);
      assert.deepEqual(drawn.markers.map(({ n, x, y }) => [n, x, y]), [[1, 300, 300], [2, 900, 500]]);
      const notes = app.proc.err.split('\n').filter((line) => line.includes('no compositing manager'));
      assert.equal(notes.length, 1, app.proc.err);
    } finally {
      backdrop.stop();
      await app.stop('SIGKILL');
      app.cleanup();
      await screen.stop();
    }
  });
});

describe('the guide panel on any desktop', () => {
  for (const compositor of [true, false]) {
    it(`is opaque inside and shows the desktop at its round corners (${compositor ? 'with' : 'without'} a compositor)`, async () => {
      const screen = await startDisplay({ compositor });
      let app;
      let backdrop;
      try {
        app = await startApp(screen, { config: 'version: 11\nonboarding:\n  help_done: true\n' });
        assert.deepEqual(await app.invoke('open_help_window'), { ok: true, value: null });
        const xid = await app.xid('mirevan-help');
        const frame = await waitFor(async () => {
          const current = await geometry(screen, xid);
          return current.mapped && current;
        }, { what: 'the guide' });
        // Inside the panel, in the empty room left of the step dots, and
        // just inside each bottom corner of the window.
        const inside = [frame.x + 30, frame.y + frame.height - 70];
        const corners = [[frame.x + 1, frame.y + frame.height - 2], [frame.x + frame.width - 2, frame.y + frame.height - 2]];
        const seen = [];
        for (const [colour, rgb] of [['#30c060', [0x30, 0xc0, 0x60]], ['#c03040', [0xc0, 0x30, 0x40]]]) {
          backdrop = await colouredBackdrop(screen, colour, '1280x800+0+0');
          await xdotool(screen, 'windowraise', xid);
          for (const corner of corners) await waitForPixel(screen, ...corner, rgb, `the desktop at corner ${corner} on ${colour}`);
          // The raised guide may paint a moment after its frame is back on
          // top (more so while the other windows' pages are still starting);
          // a panel that let the backdrop through whole would never pass.
          const drawn = await waitFor(async () => {
            const pixel = await (await screenshot(screen)).pixel(...inside);
            // Neither the backdrop nor black (not painted yet, without a
            // compositor).
            return !near(pixel, rgb, 8) && !near(pixel, [0, 0, 0], 8) && pixel;
          }, { what: `the guide drawn over ${colour}` });
          seen.push(drawn);
          backdrop.stop();
          backdrop = null;
        }
        assert.ok(near(seen[0], seen[1], 2), `the panel shows the desktop through: ${seen[0]} and ${seen[1]}`);
      } finally {
        backdrop?.stop();
        await app?.stop('SIGKILL');
        app?.cleanup();
        await screen.stop();
      }
    });
  }
});

describe('the guide repainted under a compositor', () => {
  // The 16 px square at each corner of `frame` in one screenshot, as RGB
  // bytes.
  async function cornerSquares(screen, frame) {
    const shot = await screenshot(screen);
    const squares = [[0, 0], [frame.width - 16, 0], [0, frame.height - 16], [frame.width - 16, frame.height - 16]].map(([x, y]) =>
      execFileSync('convert', [shot.path, '-crop', `16x16+${frame.x + x}+${frame.y + y}`, '-depth', '8', 'rgb:-']));
    return Buffer.concat(squares);
  }

  // Channels of `later` more than 12 levels from `first`: a darkened edge
  // moves by tens of levels, painting itself may move a pixel by a few.
  const moved = (first, later) => first.reduce((sum, value, i) => sum + (Math.abs(value - later[i]) > 12 ? 1 : 0), 0);

  it('keeps its round corners as first painted through its steps, a hide and a show', async () => {
    const screen = await startDisplay();
    const backdrop = await colouredBackdrop(screen, '#30c060', '1280x800+0+0');
    // The pet rests where it starts and says nothing: a roaming pet's
    // chatter bubble showed in the guide's lower corner square.
    const app = await startApp(screen, { config: RESTING_PET_CONFIG });
    const shots = {};
    let xid;
    try {
      const shown = async () => {
        assert.deepEqual(await app.invoke('open_help_window'), { ok: true, value: null });
        xid = await app.xid('mirevan-help');
        await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the guide shown' });
        await sleep(1500);
      };
      await shown();
      const frame = await geometry(screen, xid);
      shots.first = await cornerSquares(screen, frame);
      assert.deepEqual([...shots.first.subarray(0, 3)], [0x30, 0xc0, 0x60], 'the desktop at the very corner');
      // Every step slides its illustration and text in: whole-window
      // repaints, with the loops playing between them.
      for (let step = 0; step < 6; step += 1) {
        await app.eval('mirevan-help', "document.querySelector('[data-guide-primary]').click(); return true");
        await sleep(700);
      }
      shots.stepped = await cornerSquares(screen, frame);
      assert.deepEqual(await app.invoke('hide_help_window'), { ok: true, value: null });
      await waitFor(async () => !(await geometry(screen, xid)).mapped, { what: 'the guide to hide' });
      await shown();
      shots.reshown = await cornerSquares(screen, frame);
      assert.deepEqual({ stepped: moved(shots.first, shots.stepped), reshown: moved(shots.first, shots.reshown) }, { stepped: 0, reshown: 0 },
        'corner pixel channels changed by the repaints');
    } finally {
      backdrop.stop();
      await app.stop('SIGKILL');
      app.cleanup();
      await screen.stop();
    }
  });
});

describe('hidden windows released and opened again', () => {
  let screen;
  let app;

  before(async () => {
    screen = await startDisplay();
    // The shell releases a hidden window's page a second after the hide.
    app = await startApp(screen, { config: RESTING_PET_CONFIG, env: { MIREVAN_TEST_RELEASE_DELAY_MS: '1000' } });
    await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { what: 'the pet' });
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  const built = async (label) => (await app.windows()).some((w) => w.label === label);
  const page = (label, script) => app.eval(label, script);

  // Shows the window, lets `leave` put the page in some state, hides it,
  // waits for the shell to release it, shows it again and returns once
  // `restored` holds in the page built anew.
  async function reopen(label, show, hide, leave, restored) {
    assert.equal((await app.invoke(show.command, show.args)).ok, true);
    await waitFor(async () => (await visible(app, label)) && (await page(label, 'return document.body.innerText.trim().length > 0')), { what: `${label} shown` });
    await leave();
    const before = await app.xid(label);
    assert.equal((await app.invoke(hide)).ok, true);
    await waitFor(async () => !(await built(label)), { what: `${label} released` });
    assert.equal((await app.invoke(show.command, show.args)).ok, true);
    await waitFor(async () => (await visible(app, label)) && (await page(label, restored)), { what: `${label} as it was left` });
    assert.notEqual(await app.xid(label), before, `${label} is a new window`);
  }

  it('opens the settings on the panel and at the scroll the user left', async () => {
    const show = { command: 'show_pal_menu', args: { x: 40, y: 40, width: 520, height: 420 } };
    await reopen('pal-menu', show, 'hide_pal_menu', async () => {
      await waitFor(() => page('pal-menu', "return document.querySelectorAll('[data-avatar]').length > 0"), { what: 'the avatar cards' });
      await page('pal-menu', `const panel = document.querySelector('[data-panel=pal]');
        panel.scrollTop = 90; panel.dispatchEvent(new Event('scroll')); return true;`);
      // The offset is saved once the scroll rests.
      await waitFor(() => page('pal-menu', "return (localStorage.getItem('mirevan.settings.view.v1') ?? '').includes('90')"), { what: 'the saved scroll' });
      await page('pal-menu', "document.querySelector('[data-nav=animation]').click(); document.querySelector('[data-nav=pal]').click(); return true;");
    }, "const panel = document.querySelector('[data-panel=pal]'); return !panel.hidden && Math.abs(panel.scrollTop - 90) < 2;");
    assert.equal(await page('pal-menu', "return document.querySelector('[data-nav=pal]').getAttribute('aria-current')"), 'page');
    assert.equal((await app.invoke('hide_pal_menu')).ok, true);
  });

  it('opens the chat window with the draft the user left', async () => {
    const show = { command: 'show_murro_chat_surface', args: { x: 600, y: 500, width: 200, height: 200 } };
    await reopen('murro-chat', show, 'hide_murro_chat_surface', async () => {
      await page('murro-chat', `const input = document.querySelector('[data-chat-input]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'half a question');
        input.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
      await waitFor(() => page('murro-chat', "return localStorage.getItem('mirevan.chat.draft.v1') === 'half a question'"), { what: 'the saved draft' });
    }, "return document.querySelector('[data-chat-input]').value === 'half a question';");
    assert.equal((await app.invoke('hide_murro_chat_surface')).ok, true);
  });

  it('opens the chat window on the session the pet selected last', async () => {
    const sessions = ['One', 'Two'].map((title, index) => ({
      id: `s${index + 1}`, title, provider: 'vantorix', status: 'done', createdAt: 1, updatedAt: 2 - index,
      messages: [{ role: 'user', text: `words of ${title}`, createdAt: 1 }],
    }));
    await page('main', `localStorage.setItem('mirevan.chat.sessions.v1', ${JSON.stringify(JSON.stringify(sessions))});
      localStorage.removeItem('mirevan.chat.selectedSessionId'); return true;`);
    const show = { command: 'show_murro_chat_surface', args: { x: 600, y: 500, width: 200, height: 200 } };
    const shows = (title) => `return document.body.innerText.includes('words of ${title}');`;
    await reopen('murro-chat', show, 'hide_murro_chat_surface', async () => {
      const selected = await app.invoke('emit_surface_window_event', { label: 'murro-chat', event: 'murro-chat-session-selected', payload: { sessionId: 's2' } });
      assert.equal(selected.ok, true);
      await waitFor(() => page('murro-chat', shows('Two')), { what: 'the selected session' });
    }, shows('Two'));
    assert.equal(await page('murro-chat', shows('One')), false);
    assert.equal((await app.invoke('hide_murro_chat_surface')).ok, true);
  });

  it('opens the inbox with the filter the user chose, and the guide again', async () => {
    await reopen('mirevan-notifications', { command: 'open_notifications_window' }, 'hide_notifications_window', async () => {
      await page('mirevan-notifications', "document.querySelector('[data-filter=unread]').click(); return true;");
      await waitFor(() => page('mirevan-notifications', "return document.querySelector('[data-filter=unread]').getAttribute('aria-pressed') === 'true'"), { what: 'the unread filter' });
    }, "return document.querySelector('[data-filter=unread]')?.getAttribute('aria-pressed') === 'true';");
    assert.equal((await app.invoke('hide_notifications_window')).ok, true);

    await reopen('mirevan-help', { command: 'open_help_window' }, 'hide_help_window', async () => {}, 'return document.body.innerText.trim().length > 0;');
    assert.equal((await app.invoke('hide_help_window')).ok, true);
  });

  it('runs the auxiliary pages in a web process that ends with the last of them, and storage changes cross it', async () => {
    const webPids = () => app.processes().filter((name) => name.startsWith('WebKitWebProces')).map((name) => Number(/\((\d+)\)$/.exec(name)[1]));
    const webProcesses = () => webPids().length;
    // Every window hidden and released: the pet's process alone.
    await waitFor(async () => (await app.windows()).length === 1 && webProcesses() === 1, { what: 'only the pet window and its web process' });
    const [pet] = webPids();

    assert.equal((await app.invoke('open_about_window')).ok, true);
    await waitFor(() => visible(app, 'mirevan-about'), { what: 'the about window' });
    assert.equal(webProcesses(), 2);
    // The pet's page keeps the script engine's compiler and WebKit's allocator;
    // the auxiliary pages are interpreted and allocate with malloc.
    const setting = (pid, name) => readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((line) => line.startsWith(`${name}=`));
    const auxiliary = webPids().find((pid) => pid !== pet);
    assert.equal(setting(pet, 'JSC_useJIT'), 'JSC_useJIT=true');
    assert.equal(setting(pet, 'Malloc'), undefined);
    assert.equal(setting(auxiliary, 'JSC_useJIT'), 'JSC_useJIT=false');
    assert.equal(setting(auxiliary, 'Malloc'), 'Malloc=1');
    // The pet page hears a change the about page makes to the shared storage, and the reverse.
    await page('main', "window.__heard = []; addEventListener('storage', (event) => window.__heard.push(event.key)); return true;");
    await page('mirevan-about', "window.__heard = []; addEventListener('storage', (event) => window.__heard.push(event.key)); localStorage.setItem('mirevan.test.from-about', '1'); return true;");
    await waitFor(() => page('main', "return window.__heard.includes('mirevan.test.from-about')"), { what: 'the storage event in the pet page' });
    await page('main', "localStorage.setItem('mirevan.test.from-pet', '1'); return true;");
    await waitFor(() => page('mirevan-about', "return window.__heard.includes('mirevan.test.from-pet')"), { what: 'the storage event in the about page' });

    assert.equal((await app.invoke('hide_about_window')).ok, true);
    await waitFor(async () => !(await built('mirevan-about')) && webProcesses() === 1, { what: 'the auxiliary web process to end' });
  });

  it('starts the auxiliary web process when the tray menu shows, gives it to the window picked, and drops it unused', async () => {
    const webProcesses = () => app.processes().filter((name) => name.startsWith('WebKitWebProces')).length;
    await waitFor(async () => (await app.windows()).length === 1 && webProcesses() === 1, { what: 'only the pet window and its web process' });

    // The menu shown and closed without a pick: the process goes again.
    await app.showTrayMenu();
    await waitFor(() => webProcesses() === 2, { what: 'the auxiliary web process to start' });
    await waitFor(() => webProcesses() === 1, { timeout: 20000, what: 'the unused auxiliary web process to end' });

    // The menu shown, a pick a second later: the window's page runs in the
    // process the menu started, and goes with it once released.
    await app.showTrayMenu();
    await waitFor(() => webProcesses() === 2, { what: 'the auxiliary web process to start' });
    await sleep(1000);
    assert.equal((await app.trayClick('tray-about')), null);
    await waitFor(() => visible(app, 'mirevan-about'), { what: 'the about window' });
    await waitFor(() => page('mirevan-about', 'return document.body.innerText.trim().length > 0'), { what: 'the about page' });
    assert.equal(webProcesses(), 2);
    // Shown again while the window lives: nothing more to start.
    await app.showTrayMenu();
    await sleep(500);
    assert.equal(webProcesses(), 2);

    assert.equal((await app.invoke('hide_about_window')).ok, true);
    await waitFor(async () => !(await built('mirevan-about')) && webProcesses() === 1, { what: 'the auxiliary web process to end' });
  });

  it("starts the auxiliary web process when the pet's chat list shows, and the chat window picked from it runs there", async () => {
    const webProcesses = () => app.processes().filter((name) => name.startsWith('WebKitWebProces')).length;
    await waitFor(async () => (await app.windows()).length === 1 && webProcesses() === 1, { what: 'only the pet window and its web process' });
    const sessions = [{ id: 's1', title: 'One', provider: 'vantorix', status: 'done', createdAt: 1, updatedAt: 2,
      messages: [{ role: 'user', text: 'words of One', createdAt: 1 }] }];
    await page('main', `localStorage.setItem('mirevan.chat.sessions.v1', ${JSON.stringify(JSON.stringify(sessions))});
      await window.__MIREVAN__.event.emit('murro-chat-sessions-updated', {}); return true;`);
    await waitFor(() => page('main', "return document.querySelector('.chat-history-open') !== null"), { what: "the pet's chat list" });
    const indicator = "document.getElementById('chat-session-indicator').click(); return true;";

    // The list shown and closed without a pick: the process goes again.
    await page('main', indicator);
    await waitFor(() => webProcesses() === 2, { what: 'the auxiliary web process to start' });
    await page('main', indicator);
    await waitFor(() => webProcesses() === 1, { timeout: 20000, what: 'the unused auxiliary web process to end' });

    // Shown again, a session picked a second later: the chat page runs in
    // the process the list started, and goes with it once released.
    await page('main', indicator);
    await waitFor(() => webProcesses() === 2, { what: 'the auxiliary web process to start' });
    await sleep(1000);
    await page('main', "document.querySelector('.chat-history-open').click(); return true;");
    await waitFor(() => visible(app, 'murro-chat'), { what: 'the chat window' });
    await waitFor(() => page('murro-chat', "return document.body.innerText.includes('words of One')"), { what: 'the picked session' });
    assert.equal(webProcesses(), 2);

    assert.equal((await app.invoke('hide_murro_chat_surface')).ok, true);
    await waitFor(async () => !(await built('murro-chat')) && webProcesses() === 1, { what: 'the auxiliary web process to end' });
  });

  it('draws the markers in the shell, with no web view or web process to start first', async () => {
    const webProcesses = () => app.processes().filter((name) => name.startsWith('WebKitWebProces')).length;
    await waitFor(async () => (await app.windows()).length === 1 && webProcesses() === 1, { what: 'only the pet window and its web process' });

    const show = await app.invoke('show_screen_osd', { points: [{ x: 300, y: 300, label: 'Here' }], durationMs: 8000 });
    assert.equal(show.ok, true);
    const drawn = await app.markers();
    assert.equal(drawn.visible, true);
    assert.deepEqual(drawn.markers.map(({ n, label }) => [n, label]), [[1, 'Here']]);
    assert.equal(webProcesses(), 1);

    assert.equal((await app.invoke('hide_screen_osd')).ok, true);
    await waitFor(async () => !(await app.markers()).visible, { what: 'the markers to go' });
    assert.equal(webProcesses(), 1);
  });
});
