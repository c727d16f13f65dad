// The roaming pet in the real program: with a walking pet and another
// application's window in front, the pet let go above that window lands on
// its top; when the window closes the pet falls to the screen floor and
// walks on. Where roaming leads by itself (onto a window's top by its
// sides) follows the frames' timing here; the page tests step it with a
// seeded random source and a stepped clock.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { colouredBackdrop, petReady, run, sleep, spriteBox, startApp, startDisplay, stopSession, waitFor, WALKING_PET_CONFIG, xdotool } from './harness.mjs';

const XTERM = { x: 400, y: 250, width: 640, height: 400 };

describe('the roaming pet', () => {
  let screen;
  let app;
  let xterm;
  let xtermId = null;

  before(async () => {
    screen = await startDisplay();
    xterm = await colouredBackdrop(screen, '#205080', '80x24+0+0');
    xtermId = (await run('xdotool', ['search', '--pid', String(xterm.child.pid)], screen.env)).trim().split('\n')[0];
    await xdotool(screen, 'windowsize', xtermId, XTERM.width, XTERM.height);
    await xdotool(screen, 'windowmove', xtermId, XTERM.x, XTERM.y);
    await xdotool(screen, 'windowactivate', '--sync', xtermId);
    app = await startApp(screen, { config: WALKING_PET_CONFIG });
    await petReady(app);
  });

  after(async () => {
    xterm?.stop();
    await stopSession({ screen, app });
  });

  it('lands on the top of the active window when let go above it', async () => {
    // The pet only stands on the window in front.
    const platforms = await waitFor(async () => {
      await xdotool(screen, 'windowactivate', '--sync', xtermId);
      const answer = await app.invoke('get_platform_windows');
      return answer.ok && answer.value.length > 0 && answer.value;
    }, { what: 'the xterm as a platform window' });
    const top = platforms[0];
    // Grabbed by its middle wherever it walks (it runs on some tens of points
    // before the press, and is held by where it was pressed), carried above
    // the window's middle, let go.
    const start = await spriteBox(screen, app);
    const grab = { x: Math.round(start.centreX), y: Math.round(start.centreY) };
    await xdotool(screen, 'mousemove', grab.x, grab.y);
    await xdotool(screen, 'mousedown', 1);
    const target = { x: Math.round(top.x + top.width / 2), y: Math.round(top.y - start.height) };
    let held;
    try {
      for (let step = 1; step <= 12; step += 1) {
        await xdotool(screen, 'mousemove', Math.round(grab.x + ((target.x - grab.x) * step) / 12), Math.round(grab.y + ((target.y - grab.y) * step) / 12));
        await sleep(40);
      }
      held = await waitFor(async () => {
        const box = await spriteBox(screen, app);
        return box.bottom < top.y && box.centreX > top.x + 100 && box.centreX < top.x + top.width - 100 && box;
      }, { timeout: 5000, what: 'the pet held above the window' });
    } finally {
      await xdotool(screen, 'mouseup', 1);
    }
    const landed = await waitFor(async () => {
      const box = await spriteBox(screen, app);
      const standing = Math.abs(box.bottom - top.y) <= 3 && box.centreX > top.x && box.centreX < top.x + top.width;
      return standing && box;
    }, { timeout: 8000, interval: 50, what: `the pet standing on the window top at y ${top.y}` });
    assert.ok(Math.abs(landed.centreX - held.centreX) <= 150, `landed at ${landed.centreX}, let go at ${held.centreX}`);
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
