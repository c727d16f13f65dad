// The program on a HiDPI screen: a 2560 x 1600 display at GDK_SCALE=2, where
// a point is two pixels across. Every auxiliary window is drawn whole (its
// shape covers it, not its top-left quarter), markers sit at their points
// (two pixels to a point) at twice their size, and without a compositor the
// pet and its composer show no black pixel. The run without a compositor
// also sets GDK_DPI_SCALE=0.5, which made WebKit lay the pet page out in
// pixels.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { geometry, RESTING_PET_CONFIG, run, sleep, startSession, stopSession, waitFor, xdotool } from './harness.mjs';

const execFileAsync = promisify(execFile);

const SCALE = 2;
const DISPLAY = { width: 2560, height: 1600 };
// Where the run leaves its screenshots worth a look.
const SHOTS = process.env.MIREVAN_E2E_SHOTS ?? null;
const BACKDROP = '#604020';
// The markers' theme colour (dark appearance).
const PRIMARY = [0x7e, 0xe8, 0xfa];

function near(actual, expected, tolerance) {
  return actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
}

// The whole screen as raw RGB, read here (a screenshot of this size takes
// seconds to encode and read back pixel by pixel); kept as `name`.png when
// the run keeps screenshots.
async function shot(screen, name) {
  const { stdout: data } = await execFileAsync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env: screen.env, encoding: 'buffer', maxBuffer: 1 << 26 });
  const { width } = DISPLAY;
  if (SHOTS && name) {
    mkdirSync(SHOTS, { recursive: true });
    const png = join(SHOTS, `hidpi-${name}.png`);
    writeFileSync(`${png}.rgb`, data);
    await run('convert', ['-size', `${width}x${DISPLAY.height}`, '-depth', '8', `rgb:${png}.rgb`, png]);
    await run('rm', ['-f', `${png}.rgb`]);
  }
  return {
    pixel: (x, y) => [...data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)],
    // Pixels darker than 3 % grey (as the no-compositor tests count them).
    black() {
      let count = 0;
      for (let i = 0; i < data.length; i += 3) if (0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2] < 255 * 0.03) count += 1;
      return count;
    },
  };
}

// Markers at two points, and the pixels where each one's centre dot and
// its disc's border (31 points from the point, on the diagonal) are drawn:
// at twice the point's numbers, and twice as far apart.
const MARKERS = [{ x: 400, y: 300, label: 'Alpha' }, { x: 900, y: 700, label: 'Beta' }];
const diagonal = Math.round((31 * SCALE) / Math.SQRT2);
const markerPixels = MARKERS.flatMap(({ x, y }) => [
  [x * SCALE, y * SCALE],
  [x * SCALE + diagonal, y * SCALE + diagonal],
  [x * SCALE - diagonal, y * SCALE - diagonal],
]);

// Shows the markers and waits until each is drawn at its scaled place.
async function showMarkers(screen, app, name) {
  assert.deepEqual(await app.invoke('show_screen_osd', { points: MARKERS, durationMs: 8000 }), { ok: true, value: null });
  const overlay = await app.xid('screen-osd');
  const frame = await waitFor(async () => {
    const current = await geometry(screen, overlay);
    return current.mapped && current;
  }, { what: 'the marker overlay' });
  assert.deepEqual([frame.x, frame.y, frame.width, frame.height], [0, 0, DISPLAY.width, DISPLAY.height], 'the overlay covers the monitor');
  let last = [];
  try {
    return await waitFor(async () => {
      const taken = await shot(screen, name);
      last = markerPixels.map((at) => taken.pixel(...at));
      return last.every((pixel) => near(pixel, PRIMARY, 40)) && taken;
    }, { timeout: 8000, interval: 300, what: 'the markers at their scaled points' });
  } catch (error) {
    throw new Error(`${error.message}; pixels ${JSON.stringify(markerPixels.map((at, i) => [at, last[i]]))}`);
  }
}

describe('at GDK_SCALE=2 under a compositor', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ display: DISPLAY, config: RESTING_PET_CONFIG, ready: true, env: { GDK_SCALE: String(SCALE) } }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  const windows = [
    ['settings', 'pal-menu', 'show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }, 'hide_pal_menu'],
    ['play-menu', 'play-menu', 'show_play_game_menu', {}, 'hide_play_game_menu'],
    ['guide', 'mirevan-help', 'open_help_window', {}, 'hide_help_window'],
    ['chat', 'murro-chat', 'show_murro_chat_surface', { x: 600, y: 500, width: 200, height: 200 }, 'hide_murro_chat_surface'],
    ['about', 'mirevan-about', 'open_about_window', {}, 'hide_about_window'],
    ['notifications', 'mirevan-notifications', 'open_notifications_window', {}, 'hide_notifications_window'],
  ];

  it('draws each auxiliary window whole: its shape and its page cover all of its pixels', async () => {
    // The desktop's own colour, where no window ever opens.
    const desktop = (await shot(screen)).pixel(DISPLAY.width - 10, 10);
    for (const [name, label, show, args, hide] of windows) {
      assert.deepEqual(await app.invoke(show, args), { ok: true, value: null }, name);
      const xid = await app.xid(label);
      await waitFor(async () => (await app.eval(label, "return document.readyState === 'complete' && document.body.innerText.trim().length > 0")),
        { what: `the ${name} page` });
      const frame = await waitFor(async () => {
        const current = await geometry(screen, xid);
        return current.mapped && current;
      }, { what: `the ${name} window` });
      // The page lays itself out in points, two pixels each.
      const page = await app.eval(label, 'return [innerWidth, innerHeight]');
      assert.deepEqual([frame.width, frame.height], page.map((points) => points * SCALE), `${name}: the window's pixels are its page's points`);
      // Shaped (rounded corners) or not, the shape reaches the window's far
      // corner, not half way.
      const shape = await run('xwininfo', ['-shape', '-id', String(xid)], screen.env);
      const extents = /Window shape extents:\s+(\d+)x(\d+)\+0\+0/.exec(shape);
      if (extents) assert.deepEqual(extents.slice(1).map(Number), [frame.width, frame.height], `${name}: the shape covers the window`);
      else assert.match(shape, /No window shape defined/, name);
      // And the window is drawn there: the pixels near its lower right
      // corner and in its middle are the page's, not the desktop's.
      const inside = [[frame.x + Math.round(frame.width * 0.75), frame.y + Math.round(frame.height * 0.75)], [frame.x + frame.width - 40, frame.y + frame.height - 40]];
      await waitFor(async () => {
        const taken = await shot(screen, name);
        return inside.every((at) => !near(taken.pixel(...at), desktop, 6));
      }, { timeout: 10000, interval: 300, what: `the ${name} window drawn at its lower right` });
      assert.deepEqual(await app.invoke(hide), { ok: true, value: null }, name);
      await waitFor(async () => !(await geometry(screen, xid)).mapped, { what: `the ${name} window to hide` });
    }
  });

  it('shows markers at their points, two pixels to a point, at twice their size', async () => {
    await showMarkers(screen, app, 'markers');
    const drawn = await app.markers();
    assert.equal(drawn.scale, SCALE);
    // The point's numbers are points: where a ring was drawn at 1x the
    // desktop shows.
    const taken = await shot(screen, 'markers');
    const desktop = taken.pixel(DISPLAY.width - 10, 10);
    assert.ok(near(taken.pixel(400, 300), desktop, 12), 'nothing at the points taken as pixels');
    assert.deepEqual(await app.invoke('hide_screen_osd'), { ok: true, value: null });
  });
});

describe('at GDK_SCALE=2 without a compositor', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({
      display: { ...DISPLAY, compositor: false },
      config: RESTING_PET_CONFIG,
      // A font resolution of 48: WebKit zooms pages by it unless the shell
      // keeps a CSS pixel one point.
      env: { GDK_SCALE: String(SCALE), GDK_DPI_SCALE: '0.5' },
    }));
    await run('xsetroot', ['-solid', BACKDROP], screen.env);
    await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { what: 'the pet' });
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('shows the pet and its composer with no black pixel', async () => {
    const frame = await geometry(screen, await app.xid('main'));
    const faults = [];
    // Screenshots a moment apart; the first of each phase kept.
    const sample = async (phase, count) => {
      for (let i = 0; i < count; i += 1) {
        const black = (await shot(screen, i === 0 ? `pet-${phase}` : null)).black();
        if (black > 0) faults.push(`${phase} ${i}: ${black}`);
        await sleep(150);
      }
    };
    await sample('resting', 3);
    // The sprite is drawn where its page lays it out: its body's middle is
    // neither the desktop nor black.
    const box = await app.eval('main', `const style = document.documentElement.style;
      const read = (name) => parseFloat(style.getPropertyValue(name));
      return { x: read('--pal-x'), y: read('--pal-y'), width: read('--pal-width'), height: read('--pal-height') };`);
    const body = [frame.x + Math.round((box.x + box.width / 2) * SCALE), frame.y + Math.round((box.y + box.height * 0.7) * SCALE)];
    const pixel = (await shot(screen)).pixel(...body);
    if (near(pixel, [0x60, 0x40, 0x20], 12) || near(pixel, [0, 0, 0], 12)) faults.push(`the sprite's body at ${body}: ${pixel}`);

    await xdotool(screen, 'mousemove', 1280, 600);
    await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    await waitFor(() => app.eval('main', "const say = document.getElementById('pal-say'); return say.classList.contains('is-chat') && say.classList.contains('is-visible')"), { what: 'the composer' });
    await sample('composer', 4);
    assert.deepEqual(faults, [], 'near-black pixels on the screen, or the sprite missing');
  });

  it("lays the pet page out in points, whatever WebKit's zoom for the font resolution", async () => {
    const frame = await geometry(screen, await app.xid('main'));
    assert.deepEqual(await app.eval('main', 'return [innerWidth, innerHeight]'), [frame.width / SCALE, frame.height / SCALE]);
  });

  it('shows markers at their scaled points with no black pixel', async () => {
    const taken = await showMarkers(screen, app, 'markers-no-compositor');
    assert.equal(taken.black(), 0, 'near-black pixels on the screen');
    assert.deepEqual(await app.invoke('hide_screen_osd'), { ok: true, value: null });
  });
});
