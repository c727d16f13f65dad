// The windows a user opens from the tray or the pet stay above the pet
// while they are shown, whatever raised the pet (a click on it, the
// composer taking the keyboard): at the largest size the pet covers much
// of the screen, and a click meant for settings went to the pet. With and
// without a compositor, under openbox.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { geometry, RESTING_PET_CONFIG, run, sleep, spriteBox, startSession, stopSession, waitFor, xdotool } from './harness.mjs';

// The resting pet at the largest size.
const CONFIG = `${RESTING_PET_CONFIG}avatar:
  size: 4.0
`;

// The window manager's stacking order, bottom first.
async function stacking(screen) {
  const text = await run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], screen.env);
  return [...text.matchAll(/0x[0-9a-f]+/gi)].map((match) => Number(match[0]));
}

async function shown(app, label) {
  return (await app.windows()).find((w) => w.label === label)?.visible ?? false;
}

const inside = ([x, y], frame) => x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;

// A click on the pet's body outside `frame`: the window manager raises a
// window it is clicked in, and the click opens the composer, which takes
// the keyboard for the pet.
async function clickPetBeside(screen, app, frame) {
  const pet = await spriteBox(screen, app);
  const spots = [[pet.centreX + 150, pet.y + pet.height * 0.7], [pet.centreX, pet.bottom - 60], [pet.centreX - 150, pet.y + pet.height * 0.7]]
    .map(([x, y]) => [Math.round(x), Math.round(y)]);
  const spot = spots.find((point) => !inside(point, frame));
  assert.ok(spot, `a place on the pet beside ${JSON.stringify(frame)}`);
  await xdotool(screen, 'mousemove', ...spot);
  await xdotool(screen, 'click', 1);
  // The composer opens and the window manager restacks.
  await sleep(800);
  return spot;
}

for (const compositor of [true, false]) {
  describe(`windows opened by the user above the largest pet (${compositor ? 'with' : 'without'} a compositor)`, () => {
    let screen;
    let app;

    before(async () => {
      ({ screen, app } = await startSession({ config: CONFIG, ready: true, display: { compositor } }));
    });

    after(async () => {
      await stopSession({ screen, app });
    });

    it('a click where the pet and the settings window overlap reaches settings', async () => {
      const pet = await spriteBox(screen, app);
      // Settings over the left half of the pet: its right edge a little past
      // the pet's middle, at the height of the pet's body.
      const overlap = [Math.round(pet.centreX + 10), Math.round(pet.y + pet.height * 0.7)];
      const placement = { x: overlap[0] + 40 - 520, y: overlap[1] - 210, width: 520, height: 420 };
      assert.deepEqual(await app.invoke('show_pal_menu', placement), { ok: true, value: null });
      const menu = await app.xid('pal-menu');
      const frame = await waitFor(async () => {
        const found = await geometry(screen, menu);
        return found.mapped && found;
      }, { what: 'the settings window' });
      assert.ok(inside(overlap, frame), `${overlap} in the settings window ${JSON.stringify(frame)}`);
      await waitFor(async () => (await app.eval('pal-menu', 'return document.body.innerText')).includes('Avatars'), { what: 'the avatar panel' });

      await clickPetBeside(screen, app, frame);
      assert.equal(await shown(app, 'pal-menu'), true, 'settings stays open when the pet is clicked');

      await app.eval('pal-menu', `window.__presses = [];
        document.addEventListener('pointerdown', (event) => window.__presses.push([event.clientX, event.clientY]), true);
        return null;`);
      await xdotool(screen, 'mousemove', ...overlap);
      await xdotool(screen, 'click', 1);
      await sleep(500);
      assert.deepEqual(await app.eval('pal-menu', 'return window.__presses'), [[overlap[0] - frame.x, overlap[1] - frame.y]]);
      assert.equal(await shown(app, 'pal-menu'), true, 'settings is still shown after the click');
      const order = await stacking(screen);
      assert.ok(order.indexOf(Number(menu)) > order.indexOf(Number(await app.xid('main'))), 'settings above the pet');
      assert.deepEqual(await app.invoke('hide_pal_menu', {}, 'pal-menu'), { ok: true, value: null });
    });

    it('the chat window, notifications, guide, about and play menu stay above the pet when it is clicked', async () => {
      const pet = await spriteBox(screen, app);
      const surfaces = [
        ['murro-chat', 'show_murro_chat_surface', { x: pet.x, y: pet.y, width: pet.width, height: pet.height }, 'hide_murro_chat_surface'],
        ['mirevan-notifications', 'open_notifications_window', {}, 'hide_notifications_window'],
        ['mirevan-help', 'open_help_window', {}, 'hide_help_window'],
        ['mirevan-about', 'open_about_window', {}, 'hide_about_window'],
        ['play-menu', 'show_play_game_menu', {}, 'hide_play_game_menu'],
      ];
      const covered = [];
      for (const [label, open, args, hide] of surfaces) {
        assert.deepEqual(await app.invoke(open, args), { ok: true, value: null }, label);
        await waitFor(() => shown(app, label), { what: label });
        const xid = Number(await app.xid(label));
        const frame = await waitFor(async () => {
          const found = await geometry(screen, xid);
          return found.mapped && found;
        }, { what: `${label} mapped` });
        await clickPetBeside(screen, app, frame);
        const order = await stacking(screen);
        const petAt = order.indexOf(Number(await app.xid('main')));
        if (await shown(app, label) && order.indexOf(xid) < petAt) covered.push(label);
        await app.invoke(hide, {});
        // The composer the click opened closes with Escape.
        await xdotool(screen, 'key', 'Escape');
        await waitFor(async () => !(await shown(app, label)), { what: `${label} hidden` });
      }
      assert.deepEqual(covered, [], 'windows the pet lay over');
    });
  });
}
