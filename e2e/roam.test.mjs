// The roaming pet in the real program: with a lively pet and another
// application's window in front, the pet finds its way onto that window's
// top; when the window closes the pet falls to the screen floor and walks on.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { colouredBackdrop, petReady, run, spriteBox, startApp, startDisplay, stopSession, waitFor, xdotool } from './harness.mjs';

// The page's test-only random seed (read once when the page loads): the
// roaming replays the same choices, but where they lead still follows the
// frames' timing, so on a busy machine a seed that climbs the window in
// seconds may leave the pet on the screen's walls for the minute, as the
// roaming's odds allow. The next seed is then tried on the page loaded
// anew (the first once more last: its timing differs from run to run). The
// page replaces itself: a window refuses a reload.
const SEED_KEY = 'mirevan.test.randomSeed';
const SEEDS = [4, 11, 4];
const XTERM = { x: 400, y: 250, width: 640, height: 400 };

describe('the roaming pet', () => {
  let screen;
  let app;
  let xterm;

  before(async () => {
    screen = await startDisplay();
    xterm = await colouredBackdrop(screen, '#205080', '80x24+0+0');
    const id = (await run('xdotool', ['search', '--pid', String(xterm.child.pid)], screen.env)).trim().split('\n')[0];
    await xdotool(screen, 'windowsize', id, XTERM.width, XTERM.height);
    await xdotool(screen, 'windowmove', id, XTERM.x, XTERM.y);
    await xdotool(screen, 'windowactivate', '--sync', id);
    app = await startApp(screen);
    await petReady(app);
    // The pet only stands on the window in front: the quick-start guide,
    // which opens once for a new user and takes the focus, is marked seen.
    for (const [command, args] of [['set_liveliness', { liveliness: 1 }], ['set_onboarding_help_done', { helpDone: true }]]) {
      const answer = await app.invoke(command, args);
      assert.equal(answer.ok, true, answer.error);
    }
    xtermId = id;
    await startOver(SEEDS[0]);
  });

  let xtermId = null;
  // Start over with the seed and the lively configuration in place, the
  // xterm in front as the desktop reports it to the pet.
  async function startOver(seed) {
    await app.eval('main', `localStorage.setItem(${JSON.stringify(SEED_KEY)}, '${seed}'); window.__beforeReload = true;
      setTimeout(() => location.replace(location.href), 0); return null;`);
    await waitFor(() => app.eval('main', 'return window.__beforeReload !== true'), { what: 'the page loaded anew' });
    await petReady(app);
    await waitFor(async () => {
      await xdotool(screen, 'windowactivate', '--sync', xtermId);
      const answer = await app.invoke('get_platform_windows');
      return answer.ok && answer.value.length > 0;
    }, { what: 'the xterm as the front window' });
  }

  after(async () => {
    xterm?.stop();
    await stopSession({ screen, app });
  });

  it('reaches the top of the active window within a minute', async () => {
    // On a busy machine the quick-start guide, asked for when the program
    // started and before the test marked it seen, may open only now and
    // take the focus: the xterm is brought to the front again.
    const platforms = await waitFor(async () => {
      await xdotool(screen, 'windowactivate', '--sync', xtermId);
      const answer = await app.invoke('get_platform_windows');
      return answer.ok && answer.value.length > 0 && answer.value;
    }, { what: 'the xterm as a platform window' });
    const top = platforms[0];
    const onTop = () => waitFor(async () => {
      const box = await spriteBox(screen, app);
      const standing = Math.abs(box.bottom - top.y) <= 3 && box.centre > top.x && box.centre < top.x + top.width;
      return standing && box;
    }, { timeout: 60000, interval: 100, what: `the pet standing on the window top at y ${top.y}` });
    let reached = null;
    for (const [index, seed] of SEEDS.entries()) {
      if (index > 0) await startOver(seed);
      try {
        reached = await onTop();
        break;
      } catch (error) {
        if (index === SEEDS.length - 1) throw error;
      }
    }
    assert.ok(reached.x >= top.x - 1 && reached.x + reached.width <= top.x + top.width + 1, JSON.stringify(reached));
  });

  it('falls to the floor when the window closes, then walks on', async () => {
    const bounds = (await app.invoke('get_display_bounds')).value;
    const floor = bounds.top + bounds.height;
    xterm.stop();
    xterm = null;
    const landed = await waitFor(async () => {
      const box = await spriteBox(screen, app);
      return Math.abs(box.bottom - floor) <= 2 && box;
    }, { timeout: 15000, what: `the pet on the floor at y ${floor}` });
    // Walking on: it keeps moving and never sinks below the floor.
    const positions = new Set([Math.round(landed.x)]);
    let lowest = landed.bottom;
    await waitFor(async () => {
      const box = await spriteBox(screen, app);
      lowest = Math.max(lowest, box.bottom);
      positions.add(Math.round(box.x));
      return positions.size >= 3;
    }, { timeout: 30000, interval: 200, what: 'the pet walking on the floor' });
    assert.ok(lowest <= floor + 2, `the pet sank to ${lowest} below the floor at ${floor}`);
  });
});
