// The mouse and the play keyboard in the real program: the pet is dragged
// with xdotool and falls when let go, a click in standby opens and closes
// the composer, wheel notches during a drag save one size, arrows and Space
// steer the pet in play mode, a click outside it gives the keyboard back,
// and holding Alt opens the game menu.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { altDoubleTap, geometry, RESTING_PET_CONFIG, run, sleep, spriteBox, startSession, stopSession, waitFor, xdotool } from './harness.mjs';

async function petState(app) {
  return app.eval('main', `
    const bubble = document.getElementById('pal-say');
    return {
      mode: document.body.dataset.palMode ?? null,
      bubble: bubble.className.split(' '),
      focused: document.activeElement?.id ?? null,
    };`);
}

// Moves the pointer from one point to another in steps, the button held.
async function dragTo(screen, from, to, steps = 12) {
  for (let step = 1; step <= steps; step += 1) {
    const x = Math.round(from.x + ((to.x - from.x) * step) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * step) / steps);
    await xdotool(screen, 'mousemove', x, y);
    await sleep(40);
  }
}

describe('the mouse and the play keyboard', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ config: RESTING_PET_CONFIG, ready: true }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('follows a drag across the screen, then falls from where it was let go and lands on the floor', async () => {
    const start = await spriteBox(screen, app);
    const grab = { x: Math.round(start.centreX), y: Math.round(start.centreY) };
    await xdotool(screen, 'mousemove', grab.x, grab.y);
    await xdotool(screen, 'mousedown', 1);
    const target = { x: 800, y: 250 };
    await dragTo(screen, grab, target);
    const held = await waitFor(async () => {
      const box = await spriteBox(screen, app);
      return Math.abs(box.centreX - target.x) <= 3 && Math.abs(box.centreY - target.y) <= 3 && box;
    }, { timeout: 5000, what: 'the pet under the pointer' });
    await xdotool(screen, 'mouseup', 1);
    // Falling: lower a moment later, then on the floor (the screen's bottom).
    await waitFor(async () => (await spriteBox(screen, app)).y > held.y + 20, { timeout: 5000, what: 'the pet to fall' });
    const landed = await waitFor(async () => {
      const box = await spriteBox(screen, app);
      return Math.abs(box.bottom - screen.height) <= 1 && box;
    }, { timeout: 8000, what: 'the pet on the floor' });
    assert.ok(Math.abs(landed.centreX - target.x) <= 3, `landed at ${landed.centreX}, dropped at ${target.x}`);
  });

  it('saves one size for wheel notches during a drag', async () => {
    await app.eval('main', `
      window.__configEvents = 0;
      await window.__MIREVAN__.event.listen('pal-config-changed', () => { window.__configEvents += 1; });
      return null;`);
    const box = await spriteBox(screen, app);
    const grab = { x: Math.round(box.centreX), y: Math.round(box.centreY) };
    await xdotool(screen, 'mousemove', grab.x, grab.y);
    await xdotool(screen, 'mousedown', 1);
    await dragTo(screen, grab, { x: grab.x + 40, y: grab.y - 80 }, 4);
    // Button 4 is the wheel turned up, away from the user: it grows the pet,
    // one step a notch. One xdotool run for the notches and the release:
    // separate runs can start further apart than the pet's save delay on a
    // loaded machine.
    await xdotool(screen, 'click', 4, 'sleep', 0.06, 'click', 4, 'sleep', 0.06, 'click', 4, 'sleep', 0.06, 'mouseup', 1);
    const file = join(app.home, 'app.mirevan.pet', 'config.yaml');
    await waitFor(() => /size: 0\.95\b/.test(readFileSync(file, 'utf8')), { timeout: 5000, what: 'the size 0.95 in config.yaml' });
    await sleep(600);
    assert.equal(await app.eval('main', 'return window.__configEvents'), 1);
    const grown = await spriteBox(screen, app);
    assert.ok(Math.abs(grown.width / box.width - 0.95 / 0.8) < 0.01, `${box.width} -> ${grown.width}`);
  });

  it('opens and closes the composer with a click in standby', async () => {
    await xdotool(screen, 'mousemove', 640, 360);
    await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    await waitFor(async () => {
      const state = await petState(app);
      return state.mode === 'standby' && state.bubble.includes('is-chat') && state.bubble.includes('is-visible');
    }, { what: 'standby with the composer' });
    const click = async () => {
      const box = await spriteBox(screen, app);
      await xdotool(screen, 'mousemove', Math.round(box.centreX), Math.round(box.centreY + box.height / 4), 'click', 1);
    };
    await click();
    await waitFor(async () => !(await petState(app)).bubble.includes('is-visible'), { what: 'the composer to close' });
    await sleep(400);
    await click();
    await waitFor(async () => {
      const state = await petState(app);
      return state.bubble.includes('is-chat') && state.bubble.includes('is-visible');
    }, { what: 'the composer to open again' });
    await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    await waitFor(async () => (await petState(app)).mode === 'free', { what: 'free mode again' });
  });

  it('in play mode runs with the arrows, jumps with Space, and gives the keyboard back on a click outside', async () => {
    await altDoubleTap(screen, app);
    await waitFor(async () => (await petState(app)).mode === 'play', { what: 'play mode' });
    await waitFor(async () => (await petState(app)).focused === 'pal', { what: 'the pet to take the keyboard' });
    // Plain play: the default game's platforms would catch the jump.
    assert.equal((await app.invoke('select_play_game', { gameId: 'raw' })).ok, true);
    await sleep(800);

    const before = await spriteBox(screen, app);
    const direction = before.centreX < screen.width / 2 ? 'Right' : 'Left';
    // The arrow is held until the pet has run 60 points along the floor.
    await xdotool(screen, 'keydown', direction);
    try {
      await waitFor(async () => ((await spriteBox(screen, app)).x - before.x) * (direction === 'Right' ? 1 : -1) > 60, {
        timeout: 5000, interval: 50, what: `the pet to run 60 points ${direction}`,
      });
      // Held on, the run is carried by the shell, which drops the key's
      // repeats before they reach the page: the pet runs on all the same.
      const along = await spriteBox(screen, app);
      await sleep(1000);
      const later = await spriteBox(screen, app);
      assert.ok((later.x - along.x) * (direction === 'Right' ? 1 : -1) > 80, `ran on while held: ${along.x} -> ${later.x}`);
    } finally {
      await xdotool(screen, 'keyup', direction);
    }
    const ran = await waitFor(async () => {
      const first = await spriteBox(screen, app);
      await sleep(200);
      const second = await spriteBox(screen, app);
      return first.x === second.x && second;
    }, { what: 'the pet to stop when the arrow is let go' });
    assert.ok(Math.abs(ran.bottom - screen.height) <= 1, 'still on the floor');

    // Space is held until the pet is 60 points up; the page itself records
    // its highest point, for a look from outside may come too late on a
    // loaded machine.
    await app.eval('main', `
      const style = document.documentElement.style;
      window.__highest = Infinity;
      clearInterval(window.__highestTimer);
      window.__highestTimer = setInterval(() => {
        window.__highest = Math.min(window.__highest, window.screenY + parseFloat(style.getPropertyValue('--pal-y')));
      }, 5);
      return null;`);
    await xdotool(screen, 'keydown', 'space');
    let top;
    try {
      top = await waitFor(async () => {
        const highest = await app.eval('main', 'return window.__highest');
        return ran.y - highest > 60 && highest;
      }, { timeout: 3000, interval: 50, what: 'the pet to jump 60 points' });
    } finally {
      await xdotool(screen, 'keyup', 'space');
      await app.eval('main', 'clearInterval(window.__highestTimer); return null');
    }
    assert.ok(ran.y - top > 60, `jumped ${ran.y - top} points`);
    await waitFor(async () => Math.abs((await spriteBox(screen, app)).bottom - screen.height) <= 1, { what: 'the landing' });

    // An xterm that writes what it is typed into a file; a click on it
    // takes the keyboard from the pet, which does not take it back.
    const typed = join(app.home, 'typed.txt');
    const xterm = spawn('xterm', ['-geometry', '50x8+700+60', '-e', 'sh', '-c', `stty -echo; cat > '${typed}'`], { env: screen.env, stdio: 'ignore' });
    try {
      await waitFor(async () => (await run('xdotool', ['search', '--pid', String(xterm.pid)], screen.env).catch(() => '')).trim(), { what: 'the xterm' });
      await sleep(500);
      // The xterm came up in front with the keyboard: a press on the pet
      // takes it back for play.
      const box = await spriteBox(screen, app);
      await xdotool(screen, 'mousemove', Math.round(box.centreX), Math.round(box.centreY), 'click', 1);
      await waitFor(async () => (await petState(app)).focused === 'pal', { what: 'the pet to take the keyboard again' });
      await sleep(400);
      await xdotool(screen, 'mousemove', 800, 100, 'click', 1);
      await waitFor(async () => (await petState(app)).focused !== 'pal', { what: 'the pet to give the keyboard up' });
      await sleep(700);
      await xdotool(screen, 'type', '--delay', 50, 'back');
      await xdotool(screen, 'key', 'Return');
      await waitFor(() => readFileSync(typed, 'utf8').includes('\n'), { what: 'the typed line in the xterm' }).catch(() => {
        throw new Error(`the xterm got ${JSON.stringify(readFileSync(typed, 'utf8'))}`);
      });
      assert.equal(readFileSync(typed, 'utf8'), 'back\n');
      assert.equal((await petState(app)).mode, 'play');
    } finally {
      xterm.kill('SIGTERM');
    }
  });

  it('opens the game menu when Alt is held 3 s in play mode', async () => {
    assert.equal((await petState(app)).mode, 'play');
    const menuVisible = async () => (await app.windows()).find((w) => w.label === 'play-menu')?.visible ?? false;
    assert.equal(await menuVisible(), false);
    const petSize = async () => {
      const frame = await geometry(screen, await app.xid('main'));
      return `${frame.width}x${frame.height}`;
    };
    const sizeBefore = await petSize();
    await xdotool(screen, 'keydown', 'Alt_L');
    await sleep(1500);
    assert.equal(await app.eval('main', "return document.getElementById('play-hold-meter').classList.contains('is-active')"), true);
    assert.equal(await menuVisible(), false);
    // The shell draws the meter in a small window of its own at the work
    // area's top-right (its box 24 points in from the right side, the
    // window reaching past it for the glows); the pet's window keeps its size.
    const meterXid = (await run('xdotool', ['search', '--name', '^Mirevan Hold Meter$'], screen.env)).trim().split('\n')[0];
    const meter = await geometry(screen, meterXid);
    assert.equal(meter.mapped, true);
    assert.ok(meter.width < 300 && meter.height < 120, `meter window ${meter.width}x${meter.height}`);
    assert.ok(meter.x > screen.width - 300 && meter.x + meter.width <= screen.width + 40, `meter window at ${meter.x}`);
    assert.equal(await petSize(), sizeBefore);
    await sleep(2000);
    await xdotool(screen, 'keyup', 'Alt_L');
    await waitFor(menuVisible, { timeout: 5000, what: 'the game menu' });
    await waitFor(async () => !(await geometry(screen, meterXid)).mapped, { timeout: 3000, what: 'the meter to go' });
  });
});
