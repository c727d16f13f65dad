// The browser underneath never shows through: a right click anywhere in a
// page opens no menu of WebKit's own (Back, Forward, Stop, Reload), which
// would be a window of its own left on the screen, and nothing starts a
// page afresh, its state gone. With and without a compositor.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { geometry, RESTING_PET_CONFIG, run, sleep, spriteBox, startSession, stopSession, waitFor, xdotool } from './harness.mjs';

// The shown override-redirect windows on the screen (the kind a popup menu
// is), by id.
async function shownPopups(screen) {
  const tree = await run('xwininfo', ['-root', '-children'], screen.env);
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gim)].map((match) => match[1]);
  const shown = [];
  for (const id of ids) {
    const info = await run('xwininfo', ['-id', id], screen.env).catch(() => '');
    if (info.includes('Map State: IsViewable') && info.includes('Override Redirect State: yes')) shown.push(id);
  }
  return shown;
}

// Marks the pet page: a page started afresh has lost the mark.
const mark = (app) => app.eval('main', 'window.__notReloaded = true; return true');
const marked = (app) => app.eval('main', 'return window.__notReloaded === true');

const bubbleRect = (app) => app.eval('main', `
  const bubble = document.getElementById('pal-say');
  if (!bubble.classList.contains('is-visible')) return null;
  const r = bubble.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };`);

for (const compositor of [true, false]) describe(`the browser's own menu and navigation (${compositor ? 'with' : 'without'} a compositor)`, () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ config: RESTING_PET_CONFIG, ready: true, display: { compositor } }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('a right click on a shown speech bubble opens no menu and leaves the page as it was', async () => {
    await mark(app);
    const before = await shownPopups(screen);
    // A right click on the pet: its own answer, a joke in the bubble.
    const pet = await spriteBox(screen, app);
    await xdotool(screen, 'mousemove', Math.round(pet.centreX), Math.round(pet.centreY));
    await xdotool(screen, 'click', 3);
    const bubble = await waitFor(() => bubbleRect(app), { what: 'the joke bubble' });
    // Once it has faded in (it takes the pointer only while shown).
    await sleep(400);
    const frame = await geometry(screen, await app.xid('main'));
    const [x, y] = [Math.round(frame.x + bubble.x + bubble.width / 2), Math.round(frame.y + bubble.y + bubble.height / 2)];
    await xdotool(screen, 'mousemove', x, y);
    await xdotool(screen, 'click', 3);
    // A menu maps within a frame or two.
    await sleep(800);
    const opened = (await shownPopups(screen)).filter((id) => !before.includes(id));
    // Whatever opened goes, so that a failure leaves no grab behind.
    if (opened.length > 0) await xdotool(screen, 'key', 'Escape');
    assert.deepEqual(opened, [], `a menu window opened over the bubble at ${x},${y}`);
    assert.equal(await marked(app), true, 'the pet page was started afresh');
  });

  it("keeps a page's own menu: the play menu's skin popover opens on a right click", async () => {
    assert.deepEqual(await app.invoke('show_play_game_menu'), { ok: true, value: null });
    const menu = await app.xid('play-menu');
    const frame = await waitFor(async () => {
      const found = await geometry(screen, menu);
      return found.mapped && found;
    }, { what: 'the play menu' });
    const card = await waitFor(() => app.eval('play-menu', `
      const card = document.querySelector('[data-skin-tag]')?.closest('[data-game]');
      if (!card) return null;
      const r = card.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`), { what: 'the card with the skins' });
    const before = await shownPopups(screen);
    await xdotool(screen, 'mousemove', Math.round(frame.x + card.x), Math.round(frame.y + card.y));
    await xdotool(screen, 'click', 3);
    await waitFor(() => app.eval('play-menu', "return !!document.querySelector('[data-skin-popover]')"), { what: 'the skin popover' });
    await sleep(500);
    assert.deepEqual((await shownPopups(screen)).filter((id) => !before.includes(id)), [], 'a menu window opened over the play menu');
    await app.invoke('hide_play_game_menu');
  });

  it('a reload or another page asked of a window leaves its page as it was', async () => {
    // What the browser menu's Reload asks for: the same navigation a page's
    // script asks for here.
    await mark(app);
    const href = await app.eval('main', 'return location.href');
    await app.eval('main', 'setTimeout(() => location.reload(), 0); return null');
    await sleep(1000);
    assert.equal(await marked(app), true, 'a reload started the page afresh');
    await app.eval('main', "setTimeout(() => { location.href = 'app://localhost/menu.html'; }, 0); return null");
    await sleep(1000);
    assert.equal(await marked(app), true, "the pet window took another of the application's pages");
    assert.equal((await app.eval('main', 'return location.href')).replace(/#.*/, ''), href.replace(/#.*/, ''));
  });
});
