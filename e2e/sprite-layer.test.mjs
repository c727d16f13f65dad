// The pet's sprite, drawn by the shell, beside the game the shell draws
// under it: in the collect game the pet stands on a platform; while the
// resting pet's row plays, the platform stays drawn all along the sprite's
// cell (its shadow margin and the box's see-through parts), and the sprite
// itself shows. With and without a
// compositor (the sprite is drawn under the page in one, over it in the
// other).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import {
  colouredBackdrop, geometry, RESTING_PET_CONFIG, screenshot, sleep, spriteBox, startApp, startDisplay, waitFor, xdotool,
} from './harness.mjs';

// Nothing the game or the pet draws comes near this colour.
const BACKDROP = [0x60, 0x40, 0x20];
const near = (pixel, colour, tolerance = 12) => pixel.every((value, index) => Math.abs(value - colour[index]) <= tolerance);

async function startCollectGame(screen, app) {
  await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { what: 'the pet to be ready' });
  await sleep(800);
  await xdotool(screen, 'key', '--delay', 200, 'Alt_L', 'Alt_L');
  await waitFor(async () => (await app.eval('main', 'return document.body.dataset.palMode ?? null')) === 'play', { what: 'play mode' });
  await app.invoke('show_play_game_menu');
  const card = await waitFor(() => app.eval('play-menu', `
    const card = document.querySelector('[data-game="coinRush"]');
    const rect = card?.getBoundingClientRect();
    return rect && rect.width > 0 ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : null;`), { what: 'the collect card' });
  await sleep(400);
  const menu = await geometry(screen, await app.xid('play-menu'));
  await xdotool(screen, 'mousemove', Math.round(menu.x + card.x), Math.round(menu.y + card.y), 'click', 1);
  // The pointer goes away from the pet and the course.
  await xdotool(screen, 'mousemove', 2, 2);
  await waitFor(() => app.eval('main', "return document.getElementById('play-score-label')?.textContent === 'Platform Collect'"), { what: 'the collect game' });
}

// The platform the pet stands on, in screen pixels (the shell draws the
// game from the scene the page sent it, in desktop points).
async function platformUnderPet(screen, app, pet) {
  const rects = await app.eval('main', `
    return (window.__mirevanGameScene?.platforms ?? []).map((p) => ({ left: p.x, right: p.x + p.width, top: p.y, bottom: p.y + p.height }));`);
  const under = rects.find((rect) => Math.abs(rect.top - pet.bottom) <= 2 && pet.centreX >= rect.left && pet.centreX <= rect.right);
  assert.ok(under, `no platform under the pet at ${pet.centreX},${pet.bottom}: ${JSON.stringify(rects)}`);
  return under;
}

for (const compositor of [true, false]) {
  describe(`the shell's sprite in a large pet window ${compositor ? 'under' : 'without'} a compositor`, () => {
    it('leaves the page drawn around the sprite while the row plays, and shows the sprite', async () => {
      const screen = await startDisplay({ compositor });
      let app;
      let backdrop;
      const shots = [];
      try {
        backdrop = await colouredBackdrop(screen, '#604020', '250x80+0+0');
        app = await startApp(screen, { config: RESTING_PET_CONFIG });
        await startCollectGame(screen, app);
        await sleep(1500);
        const pet = await spriteBox(screen, app);
        const platform = await platformUnderPet(screen, app, pet);
        // Along the platform's middle, across the sprite's cell: the box and
        // its shadow's margin on both sides (the page draws the platform
        // over the sprite under a compositor; without one the sprite's own
        // pixels cover it where the pet stands).
        const y = Math.round((platform.top + platform.bottom) / 2);
        const from = Math.max(Math.ceil(platform.left) + 8, Math.floor(pet.x) - 30);
        const to = Math.min(Math.floor(platform.right) - 8, Math.ceil(pet.x + pet.width) + 30);
        const xs = [];
        for (let x = from; x <= to; x += 5) xs.push(x);
        assert.ok(xs.length >= 8, `the platform ${JSON.stringify(platform)} hardly crosses the pet ${JSON.stringify(pet)}`);
        // Inside the box, above the platform: the pet's body.
        const body = [Math.round(pet.centreX), Math.round(pet.y + pet.height * 0.75)];
        // Several shots over a few of the row's frames (it changes 5 to 7
        // times a second): each redraw of the sprite must leave the page.
        for (let shot = 0; shot < 6; shot += 1) {
          await sleep(400);
          const image = await screenshot(screen);
          shots.push(image.path);
          const missing = [];
          for (const x of xs) {
            const pixel = await image.pixel(x, y);
            if (near(pixel, BACKDROP)) missing.push(`${x}: ${pixel}`);
          }
          assert.deepEqual(missing, [], `shot ${shot}: the platform at y ${y} is gone at x ${missing.join('; ')} (pet ${JSON.stringify(pet)})`);
          const pixel = await image.pixel(...body);
          assert.ok(!near(pixel, BACKDROP, 30), `shot ${shot}: no sprite at ${body}: ${pixel}`);
        }
      } finally {
        for (const path of shots) rmSync(path, { force: true });
        backdrop?.stop();
        await app?.stop('SIGKILL');
        app?.cleanup();
        await screen.stop();
      }
    });
  });
}
