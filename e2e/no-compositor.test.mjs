// The pet without a compositor: its window cannot blend, so it is shaped to
// what it draws, and whatever the shape shows that nothing painted comes out
// black. Over a plain brown desktop, with sprite sheets that hold no
// near-black pixel and overlays drawn on dark-blue grounds, a near-black
// pixel anywhere on the screen is such a pixel: none may show while the pet
// starts, while it roams in free mode (changing pose, jumping, sticking to
// walls), nor with the composer open and the chat history's indicator and
// panel shown.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run, sleep, spriteBox, startApp, startDisplay, waitFor, xdotool } from './harness.mjs';

// Where the end-to-end run leaves the screenshots worth a look.
const SHOTS = process.env.MIREVAN_E2E_SHOTS ?? null;

const BACKDROP = '#604020';

// A user who has seen the guide; the pet roams freely.
const CONFIG = `version: 11
onboarding:
  help_done: true
`;

function keepShot(path, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  copyFileSync(path, join(SHOTS, name));
}

// Pixels of the screen darker than 3 % grey, as the games' check counts
// them; with boxes, only those outside them.
async function blackPixels(path, ...boxes) {
  const cover = boxes.filter(Boolean).flatMap((box) => ['-fill', BACKDROP, '-draw', `rectangle ${box.x},${box.y} ${box.x + box.width},${box.y + box.height}`]);
  return Number(await run('convert', [path, ...cover, '-colorspace', 'gray', '-threshold', '3%', '-negate', '-format', '%[fx:mean*w*h]', 'info:']));
}

describe('the pet without a compositor', () => {
  // Screenshots with near-black pixels: outside the sprite's box with the
  // overlays shown, and the whole screen before the pet's page is up; inside
  // the sprite's box once it is (its frames); beside it while the pet roams.
  const faults = [];
  const frameFaults = [];
  const otherFaults = [];
  let count = 0;

  it('shows no black pixels from start, with the composer and the chat history', async () => {
    const screen = await startDisplay({ compositor: false });
    let app = null;
    const kept = new Set();
    // One screenshot, the first of each phase and each faulty one kept.
    // `beside`: the pixels outside the standing pet's sprite box count as
    // faults; `whole`: all of them do.
    const sample = async (phase, check) => {
      const path = join(tmpdir(), `mirevan-nocomp-${process.pid}-${count}.png`);
      count += 1;
      let box = null;
      let bubble = null;
      if (app) {
        const sprite = await spriteBox(screen, app);
        // A frame may reach a little past the box (its foot offset, its
        // pose): 12 points of room.
        box = { x: Math.floor(sprite.x) - 12, y: Math.floor(sprite.y) - 12, width: Math.ceil(sprite.width) + 24, height: Math.ceil(sprite.height) + 24 };
        // A speech bubble shown above the sprite, with its tail and 12
        // points of room: its pixels are not the sprite's.
        const drawn = await app.eval('main', `
          const say = document.getElementById('pal-say');
          if (!say.classList.contains('is-visible')) return null;
          const b = say.getBoundingClientRect();
          const style = document.documentElement.style;
          return { x: b.x - parseFloat(style.getPropertyValue('--pal-x')), y: b.y - parseFloat(style.getPropertyValue('--pal-y')), width: b.width, height: b.height };`);
        if (drawn) bubble = { x: Math.floor(sprite.x + drawn.x) - 12, y: Math.floor(sprite.y + drawn.y) - 12, width: Math.ceil(drawn.width) + 24, height: Math.ceil(drawn.height) + 40 };
      }
      await run('import', ['-window', 'root', path], screen.env);
      const black = await blackPixels(path);
      const outside = box ? await blackPixels(path, box) : black;
      const inFrame = box && black > outside ? (bubble ? (await blackPixels(path, bubble)) - (await blackPixels(path, bubble, box)) : black - outside) : 0;
      if (inFrame > 0) frameFaults.push(`${phase} (${count}): ${inFrame}`);
      if (!check && box && outside > 0) otherFaults.push(`${phase} (${count}): ${outside}`);
      if (check && (check === 'whole' ? black : outside) > 0) faults.push(`${phase} (${count}): ${check === 'whole' ? black : outside}`);
      if (black > 0) keepShot(path, `no-compositor-black-${phase}-${count}.png`);
      else if (!kept.has(phase)) {
        kept.add(phase);
        keepShot(path, `no-compositor-${phase}.png`);
      }
      rmSync(path, { force: true });
    };
    try {
      await run('xsetroot', ['-solid', BACKDROP], screen.env);
      // Start: every screenshot from the start until 3 s after the pet is
      // ready; before its page is up nothing of the window may show.
      let started = null;
      const starting = startApp(screen, { config: CONFIG }).then((handle) => (started = handle));
      starting.catch(() => {});
      let readyAt = null;
      while (readyAt === null || Date.now() - readyAt < 3000) {
        app = started;
        await sample('start', app ? null : 'whole');
        if (app && readyAt === null && (await app.eval('main', "return document.body.classList.contains('is-pal-ready')"))) readyAt = Date.now();
        if (!app && count > 200) break;
      }
      app = await starting;

      // Free mode: the pet walks, turns, jumps and climbs on its own.
      for (let i = 0; i < 24; i += 1) {
        await sample('free', null);
        await sleep(150);
      }

      // The composer: a Control double tap brings the pet to the cursor
      // with it.
      await xdotool(screen, 'mousemove', 640, 300);
      await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
      const composing = () => app.eval('main', "const say = document.getElementById('pal-say'); return say.classList.contains('is-chat') && say.classList.contains('is-visible')");
      await waitFor(composing, { what: 'the composer' });
      for (let i = 0; i < 8; i += 1) await sample('composer', 'beside');

      // A stored conversation: the history's indicator shows beside the
      // pet, and a click on it opens the panel.
      await app.eval('main', `
        const now = Date.now();
        localStorage.setItem('mirevan.chat.sessions.v1', JSON.stringify([{
          id: 'kept', title: 'Earlier question', provider: 'codex', status: 'done', createdAt: now, updatedAt: now,
          messages: [{ role: 'user', text: 'Earlier question', createdAt: now }, { role: 'assistant', text: 'An answer', createdAt: now }],
        }]));
        await window.__MIREVAN__.event.emit('murro-chat-sessions-updated', {});
        return null;`);
      await waitFor(() => app.eval('main', "return document.getElementById('chat-session-indicator').classList.contains('is-visible')"), { what: 'the history indicator' });
      for (let i = 0; i < 6; i += 1) await sample('indicator', 'beside');
      const indicator = await app.eval('main', `
        const box = document.getElementById('chat-session-indicator').getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };`);
      const frame = await run('xdotool', ['getwindowgeometry', '--shell', String(await app.xid('main'))], screen.env);
      const at = Object.fromEntries(frame.trim().split('\n').map((line) => line.split('=')));
      await xdotool(screen, 'mousemove', Math.round(Number(at.X) + indicator.x), Math.round(Number(at.Y) + indicator.y));
      await xdotool(screen, 'click', 1);
      await waitFor(() => app.eval('main', "return document.getElementById('chat-history').classList.contains('is-visible')"), { what: 'the chat history' });
      for (let i = 0; i < 8; i += 1) await sample('history', 'beside');

      assert.deepEqual(faults, [], `near-black pixels on screen in ${faults.length} of ${count} screenshots`);
    } finally {
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });

  // While the pet changes pose quickly (a jump, a walking step, the squashed
  // rest frame) the shape takes in one frame's pixels and lets go of the
  // other's: no screenshot may catch a part of either in black.
  it('shows no black pixels in any sprite frame either', () => {
    assert.ok(count > 0, 'the screenshots above were taken');
    assert.deepEqual(frameFaults, [], `near-black pixels in the sprite's box in ${frameFaults.length} of ${count} screenshots`);
  });

  // A speech bubble comes and goes while the pet roams: neither it nor the
  // room it leaves may show black.
  it('shows no black pixels beside the sprite while the pet roams', () => {
    assert.deepEqual(otherFaults, [], `near-black pixels beside the sprite in ${otherFaults.length} of ${count} screenshots`);
  });
});
