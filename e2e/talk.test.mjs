// The pet's modes and voice in the real program: a Control double tap puts
// the pet in standby next to the cursor with the composer, a second one
// sends it home; an Alt double tap enters play mode and another leaves it;
// a resting pet chatters.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { altDoubleTap, geometry, run, sleep, spriteBox, startSession, stopSession, waitFor, xdotool } from './harness.mjs';

const CURSOR = { x: 640, y: 300 };

// A user who has seen the guide, with a pet that rests often and always
// speaks when it rests (after at least half a second between lines).
const CONFIG = `version: 11
onboarding:
  help_done: true
behavior:
  rest_probability: 0.6
  free_rest_chatter_probability: 1
  free_rest_chatter_min_gap_ms: 500
  free_rest_chatter_jitter_ms: 0
`;

async function pageState(app) {
  return app.eval('main', `
    const bubble = document.getElementById('pal-say');
    const style = document.documentElement.style;
    const read = (name) => parseFloat(style.getPropertyValue(name));
    return {
      mode: document.body.dataset.palMode ?? null,
      bubble: bubble.className,
      text: document.getElementById('pal-say-text').textContent,
      focused: document.activeElement?.id ?? null,
      pal: { x: read('--pal-x'), y: read('--pal-y'), width: read('--pal-width'), height: read('--pal-height') },
    };`);
}

describe('modes and talk', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ config: CONFIG, ready: true }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('a resting pet says something within its chatter pace', async () => {
    const said = await waitFor(async () => {
      const state = await pageState(app);
      return state.bubble.split(' ').includes('is-visible') && state.text.trim().length > 0 && state;
    }, { timeout: 60000, interval: 100, what: 'a chatter bubble' });
    assert.ok(said.bubble.includes('has-progress'), `a chatter bubble counts down: ${said.bubble}`);
    // It closes by itself.
    await waitFor(async () => !(await pageState(app)).bubble.split(' ').includes('is-visible'), {
      timeout: 15000,
      what: 'the chatter bubble to close',
    });
  });

  it('a Control double tap brings the pet to the cursor with the composer, a second sends it home', async () => {
    await xdotool(screen, 'mousemove', CURSOR.x, CURSOR.y);
    // The pet walks on until the tap is read: where it was then is the last
    // look at it in free mode, taken while the tap is on its way.
    const tap = xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    let before = await spriteBox(screen, app);
    for (const until = Date.now() + 20000; Date.now() < until;) {
      const frame = await geometry(screen, await app.xid('main'));
      const state = await pageState(app);
      if (state.mode !== 'free') break;
      before = { x: frame.x + state.pal.x, y: frame.y + state.pal.y };
    }
    await tap;
    await waitFor(async () => {
      const state = await pageState(app);
      return state.mode === 'standby' && state.bubble.includes('is-chat') && state.bubble.includes('is-visible');
    }, { what: 'standby with the composer' });
    // The text field gets the keyboard once the window has it.
    await waitFor(async () => (await pageState(app)).focused === 'pal-chat-input', { what: 'the composer focused' });
    const box = await spriteBox(screen, app);
    assert.ok(Math.abs(box.centreX - CURSOR.x) <= 3 && Math.abs(box.centreY - CURSOR.y) <= 3, JSON.stringify(box));

    await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
    await waitFor(async () => (await pageState(app)).mode === 'free', { what: 'free mode again' });
    // Home: back where it was when the tap came (it walked a little before
    // the tap was read, and goes on walking once it is back).
    const home = await spriteBox(screen, app);
    assert.ok(Math.hypot(home.x - before.x, home.y - before.y) < 150, `home ${JSON.stringify(home)} far from ${JSON.stringify(before)}`);
  });

  it('gives the keyboard back to the window that had it when a second Control double tap sends the pet home', async () => {
    // An xterm that writes what it is typed into a file.
    const typed = join(app.home, 'typed.txt');
    const xterm = spawn('xterm', ['-geometry', '60x10+700+500', '-e', 'sh', '-c', `stty -echo; cat > '${typed}'`], { env: screen.env, stdio: 'ignore' });
    try {
      const xid = await waitFor(async () => (await run('xdotool', ['search', '--pid', String(xterm.pid)], screen.env).catch(() => '')).trim().split('\n')[0], { what: 'the xterm' });
      await xdotool(screen, 'windowactivate', '--sync', xid);
      await xdotool(screen, 'type', '--delay', 50, 'before ');
      await xdotool(screen, 'mousemove', CURSOR.x, CURSOR.y);
      await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
      await waitFor(async () => (await pageState(app)).focused === 'pal-chat-input', { what: 'the composer focused' });
      await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
      await waitFor(async () => (await pageState(app)).mode === 'free', { what: 'free mode again' });
      await sleep(500);
      await xdotool(screen, 'type', '--delay', 50, 'after');
      await xdotool(screen, 'key', 'Return');
      await waitFor(() => readFileSync(typed, 'utf8').includes('\n'), { what: 'the typed line in the xterm' }).catch(() => {
        throw new Error(`the xterm got ${JSON.stringify(readFileSync(typed, 'utf8'))}`);
      });
      assert.equal(readFileSync(typed, 'utf8'), 'before after\n');
    } finally {
      xterm.kill('SIGTERM');
    }
  });

  it('an Alt double tap enters play mode and another leaves it', async () => {
    await altDoubleTap(screen, app);
    await waitFor(async () => (await pageState(app)).mode === 'play', { what: 'play mode' });
    // Play mode hands the pet to the keyboard: once its landing slide ends
    // it no longer moves by itself.
    await sleep(1000);
    const held = await spriteBox(screen, app);
    await sleep(1500);
    const still = await spriteBox(screen, app);
    assert.ok(Math.abs(still.x - held.x) <= 1 && Math.abs(still.y - held.y) <= 1, `${JSON.stringify(held)} -> ${JSON.stringify(still)}`);

    await altDoubleTap(screen, app);
    await waitFor(async () => (await pageState(app)).mode === 'free', { what: 'free mode after play' });
    // Free mode goes on from where play began: the pet moves again.
    await waitFor(async () => {
      const box = await spriteBox(screen, app);
      return (Math.abs(box.x - still.x) > 4 || Math.abs(box.y - still.y) > 4) && box;
    }, { timeout: 30000, what: 'the pet roaming again' });
  });
});
