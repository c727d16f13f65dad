// The play mini-games in the real program: each game is chosen with a click
// in the play menu; the shell draws its pieces in a window of its own over
// the work area, with the scoreboard at the work area's top-right, while the
// pet's window keeps its own size; in the collect game the pet stands on a
// game platform and the orbs float (seen at two heights in screenshots);
// during a field game a click beside the pet reaches the xterm below;
// leaving play hides the game and coming back resumes the same score.
// Without a compositor the game's window shows no black where it draws
// nothing.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { altDoubleTap, geometry, pickGameCard, RESTING_PET_CONFIG, run, screenshot, sleep, spriteBox, startApp, startDisplay, waitFor, xdotool } from './harness.mjs';

// Where the end-to-end run leaves the screenshots worth a look.
const SHOTS = process.env.MIREVAN_E2E_SHOTS ?? null;

function keepShot(path, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  copyFileSync(path, join(SHOTS, name));
}

// The scene the pet page last sent the shell (see gamesNative.ts).
async function sentScene(app) {
  return app.eval('main', 'return window.__mirevanGameScene ?? null');
}

// The game's own window, once the shell made it.
async function gameWindow(screen) {
  const xid = (await run('xdotool', ['search', '--name', '^Mirevan Game$'], screen.env).catch(() => '')).trim().split('\n')[0];
  return xid ? { xid, ...(await geometry(screen, xid)) } : null;
}

// A part of a screenshot as raw RGB bytes.
function crop(path, x, y, width, height) {
  return new Promise((resolve, reject) =>
    execFile('convert', [path, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'RGB:-'], { encoding: 'buffer', maxBuffer: 1 << 26 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout)),
  );
}

const GAMES = [
  ['coinRush', 'Platform Collect'],
  ['mouseTease', 'Mouse Teaser'],
  ['rainning', 'Rainning'],
  ['bossDodge', 'Boss Dodge'],
  ['basketToss', 'Pal Dunk'],
  ['raw', 'Raw Mode'],
];

async function board(app) {
  return app.eval('main', `
    const style = document.documentElement.style;
    const element = (id) => document.getElementById(id);
    return {
      mode: document.body.dataset.palMode ?? null,
      layer: element('play-game-layer').classList.contains('is-active'),
      active: element('play-scoreboard').classList.contains('is-active'),
      label: element('play-score-label').textContent,
      value: element('play-score-value').textContent,
      hint: element('play-score-hint').textContent,
      x: parseFloat(style.getPropertyValue('--play-scoreboard-x')),
      y: parseFloat(style.getPropertyValue('--play-scoreboard-y')),
      platforms: [...document.querySelectorAll('.play-platform')].map((p) => ({
        x: parseFloat(p.style.getPropertyValue('--platform-x')),
        y: parseFloat(p.style.getPropertyValue('--platform-y')),
        width: parseFloat(p.style.getPropertyValue('--platform-width')),
      })),
    };`);
}

// Opens the play menu and clicks the game's card with the mouse.
async function chooseGame(screen, app, gameId) {
  const menuVisible = async () => (await app.windows()).find((w) => w.label === 'play-menu')?.visible ?? false;
  if (!(await menuVisible())) {
    await app.invoke('show_play_game_menu');
    await waitFor(menuVisible, { timeout: 5000, what: 'the game menu' });
  }
  await pickGameCard(screen, app, gameId);
}

describe('the play mini-games', () => {
  let screen;
  let app;

  before(async () => {
    screen = await startDisplay();
    app = await startApp(screen, { config: RESTING_PET_CONFIG });
    await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), {
      timeout: 20000,
      what: 'the pet to be ready',
    });
    await sleep(800);
    await altDoubleTap(screen, app);
    await waitFor(async () => (await board(app)).mode === 'play', { what: 'play mode' });
  });

  after(async () => {
    await app?.stop('SIGKILL');
    app?.cleanup();
    await screen?.stop();
  });

  it('starts each game from the play menu with its scoreboard at the top-right of the work area', async () => {
    for (const [gameId, title] of GAMES) {
      await chooseGame(screen, app, gameId);
      const shown = await waitFor(async () => {
        const state = await board(app);
        return state.label === title && state;
      }, { what: `the ${gameId} scoreboard` });
      if (gameId === 'raw') {
        assert.equal(shown.active, false, 'no scoreboard in the raw game');
        assert.equal(shown.layer, false);
        continue;
      }
      assert.equal(shown.active, true);
      const scene = await waitFor(async () => {
        const sent = await sentScene(app);
        return sent?.visible && sent.scoreboard?.label === title && sent;
      }, { what: `the ${gameId} scene` });
      assert.equal(scene.scoreboard.x, screen.width - 214 - 24, `${gameId}: scoreboard x`);
      assert.equal(scene.scoreboard.y, 24, `${gameId}: scoreboard y`);
      const field = await waitFor(async () => {
        const found = await gameWindow(screen);
        return found?.mapped && found;
      }, { what: `the ${gameId} game window` });
      assert.deepEqual([field.x, field.y, field.width, field.height], [0, 0, screen.width, screen.height], `${gameId}: the game's window spans the work area`);
      // The pet's window keeps its own size.
      const frame = await geometry(screen, await app.xid('main'));
      assert.ok(frame.width < screen.width / 2 && frame.height < screen.height / 2, `${gameId}: pet window ${frame.width}x${frame.height}`);
      // The scoreboard's dark panel is on screen, near its bottom-right corner.
      await sleep(300);
      const shot = await screenshot(screen, join(app.home, `${gameId}.png`));
      const [r, g, b] = await shot.pixel(screen.width - 24 - 12, 24 + 112 - 10);
      assert.ok(b > r && r < 90 && g < 70, `${gameId}: scoreboard panel pixel ${[r, g, b]}`);
      if (gameId === 'coinRush') {
        // The pet stands on the first platform of the new course.
        assert.equal(scene.platforms.length, 9);
        const pet = await spriteBox(screen, app);
        const first = scene.platforms[0];
        assert.ok(Math.abs(pet.bottom - first.y) <= 1, `pet bottom ${pet.bottom}, platform top ${first.y}`);
        assert.ok(pet.centreX >= first.x && pet.centreX <= first.x + first.width);
        keepShot(shot.path, 'collect.png');
      }
    }
  });

  it('keeps the game under the pet and under the game menu', async () => {
    await chooseGame(screen, app, 'coinRush');
    const field = await waitFor(async () => {
      const found = await gameWindow(screen);
      return found?.mapped && found;
    }, { what: 'the game window' });
    await app.invoke('show_play_game_menu');
    await waitFor(async () => (await app.windows()).find((w) => w.label === 'play-menu')?.visible, { timeout: 5000, what: 'the game menu' });
    const [pet, menu] = [await app.xid('main'), await app.xid('play-menu')].map((xid) => Number(xid));
    // The window manager's stacking list, bottom first. It lists a window
    // once mapped, and the shell's restacking of the game below the others
    // reaches it a moment later: the order is read until it settles.
    let stacking = [];
    const at = (xid) => stacking.indexOf(xid);
    const gameBelow = () => at(Number(field.xid)) < at(pet) && at(Number(field.xid)) < at(menu);
    await waitFor(async () => {
      const text = await run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], screen.env);
      stacking = [...text.matchAll(/0x[0-9a-f]+/gi)].map((m) => Number(m[0]));
      return stacking.includes(menu) && stacking.includes(Number(field.xid)) && gameBelow();
    }, { timeout: 5000, what: 'the game below the pet and the menu' }).catch(() => {});
    assert.ok(at(Number(field.xid)) < at(pet), `game ${at(Number(field.xid))} below the pet ${at(pet)}`);
    assert.ok(at(Number(field.xid)) < at(menu), `game ${at(Number(field.xid))} below the menu ${at(menu)}`);
    await app.invoke('hide_play_game_menu').catch(() => {});
  });

  it('floats the orbs of the collect game: an orb is seen at two heights', async () => {
    await chooseGame(screen, app, 'coinRush');
    await xdotool(screen, 'mousemove', 2, 2);
    const scene = await waitFor(async () => {
      const sent = await sentScene(app);
      return sent?.scoreboard?.label === 'Platform Collect' && sent;
    }, { what: 'the collect scene' });
    const pet = await spriteBox(screen, app);
    // An orb away from the pet (which may stand over the first one).
    const orb = scene.tokens.find((token) => !token.collected && Math.hypot(token.x - pet.centreX, token.y - pet.centreY) > 160);
    assert.ok(orb, 'an orb away from the pet');
    const box = { x: Math.round(orb.x - 30), y: Math.round(orb.y - 40), width: 60, height: 70 };
    // The height of the orb's body: the mean row of its warm, bright pixels.
    const heights = [];
    const kept = [];
    for (let shot = 0; shot < 10; shot += 1) {
      const image = await screenshot(screen, join(app.home, `orb-${shot}.png`));
      const pixels = await crop(image.path, box.x, box.y, box.width, box.height);
      let sum = 0;
      let count = 0;
      for (let i = 0; i + 2 < pixels.length; i += 3) {
        const [r, g, bl] = [pixels[i], pixels[i + 1], pixels[i + 2]];
        if (r > 220 && g > 140 && bl < 190 && r - bl > 60) {
          sum += Math.floor(i / 3 / box.width);
          count += 1;
        }
      }
      if (count > 20) {
        heights.push(sum / count);
        kept.push(image.path);
      }
      await sleep(130);
    }
    assert.ok(heights.length >= 4, `the orb was seen in ${heights.length} shots`);
    const low = heights.indexOf(Math.max(...heights));
    const high = heights.indexOf(Math.min(...heights));
    assert.ok(heights[low] - heights[high] >= 3, `the orb's heights: ${heights.map((h) => h.toFixed(1)).join(', ')}`);
    keepShot(kept[low], 'orb-low.png');
    keepShot(kept[high], 'orb-high.png');
  });

  it('lets a click beside the pet reach the xterm below during the rain game', async () => {
    await chooseGame(screen, app, 'rainning');
    await waitFor(async () => (await board(app)).label === 'Rainning', { what: 'the rain game' });
    const typed = join(app.home, 'typed.txt');
    const pet = await spriteBox(screen, app);
    // Away from the pet and from the scoreboard.
    const left = pet.centreX > screen.width / 2 ? 40 : screen.width - 420;
    const xterm = spawn('xterm', ['-geometry', `50x8+${left}+300`, '-e', 'sh', '-c', `stty -echo; cat > '${typed}'`], { env: screen.env, stdio: 'ignore' });
    try {
      await waitFor(async () => (await run('xdotool', ['search', '--pid', String(xterm.pid)], screen.env).catch(() => '')).trim(), { what: 'the xterm' });
      await sleep(600);
      // The pet window stays above the xterm; the click passes through it.
      await xdotool(screen, 'mousemove', left + 60, 340, 'click', 1);
      await sleep(600);
      await xdotool(screen, 'type', '--delay', 50, 'rain');
      await xdotool(screen, 'key', 'Return');
      await waitFor(() => readFileSync(typed, 'utf8').includes('\n'), { what: 'the typed line in the xterm' }).catch(() => {
        throw new Error(`the xterm got ${JSON.stringify(readFileSync(typed, 'utf8'))}`);
      });
      assert.equal(readFileSync(typed, 'utf8'), 'rain\n');
      await screenshot(screen, join(app.home, 'rain.png'));
    } finally {
      xterm.kill('SIGTERM');
    }
  });

  it('draws a rain bubble over the pet and keeps it there when the pet window moves', async () => {
    if ((await board(app)).label !== 'Rainning') await chooseGame(screen, app, 'rainning');
    await waitFor(async () => (await board(app)).label === 'Rainning', { what: 'the rain game' });
    const liveBubble = () => app.eval('main', `
      const b = window.__mirevanGameScene?.bubble;
      return b && performance.now() - b.startedAt < b.durationMs - 1500 ? b : null;`);
    const bubble = await waitFor(liveBubble, { timeout: 40000, interval: 50, what: 'a game bubble with time left' });
    const xid = await app.xid('main');
    const before = await geometry(screen, xid);
    // Moved as a user's window manager or the pet's own step may move it,
    // keeping its size.
    const to = { x: before.x > screen.width / 2 ? before.x - 300 : before.x + 300, y: before.y - 120 };
    await xdotool(screen, 'windowmove', xid, to.x, to.y);
    await sleep(300);
    const shot = await screenshot(screen, join(app.home, 'rain-bubble.png'));
    const now = await geometry(screen, xid);
    assert.ok(now.x !== before.x, 'the pet window moved');
    // Inside the box, above its text: the bubble's dark ground.
    const box = { x: Math.round(now.x + bubble.x + bubble.width - 40), y: Math.round(now.y + bubble.y + 4) };
    const pixels = await crop(shot.path, box.x, box.y, 24, 5);
    let sum = 0;
    for (const value of pixels) sum += value;
    const mean = sum / pixels.length;
    assert.ok(mean < 90, `the bubble's box at ${box.x},${box.y} beside the moved pet (mean ${mean.toFixed(0)})`);
    // The next bubble says the same and is drawn from the image the first
    // one made: its box is there too.
    const next = await waitFor(async () => {
      const b = await liveBubble();
      return b && b.startedAt !== bubble.startedAt ? b : null;
    }, { timeout: 40000, interval: 50, what: 'a second game bubble with time left' });
    await sleep(300);
    const again = await screenshot(screen, join(app.home, 'rain-bubble-again.png'));
    const place = await geometry(screen, xid);
    const nextBox = { x: Math.round(place.x + next.x + next.width - 40), y: Math.round(place.y + next.y + 4) };
    const nextPixels = await crop(again.path, nextBox.x, nextBox.y, 24, 5);
    const nextMean = nextPixels.reduce((total, value) => total + value, 0) / nextPixels.length;
    assert.ok(nextMean < 90, `the second bubble's box at ${nextBox.x},${nextBox.y} (mean ${nextMean.toFixed(0)})`);
  });

  it('hides the layer when play ends and resumes the same score on return', async () => {
    await chooseGame(screen, app, 'bossDodge');
    await waitFor(async () => parseInt((await board(app)).value, 10) >= 2, { timeout: 10000, what: 'a boss score' });
    await altDoubleTap(screen, app);
    await waitFor(async () => (await board(app)).mode !== 'play', { what: 'play to end' });
    const away = await board(app);
    assert.equal(away.layer, false);
    assert.equal(away.active, false);
    await waitFor(async () => !(await gameWindow(screen))?.mapped, { what: 'the game window to go' });
    await sleep(2500);
    assert.equal((await board(app)).value, away.value, 'the clock stands still outside play');
    await altDoubleTap(screen, app);
    const back = await waitFor(async () => {
      const state = await board(app);
      return state.mode === 'play' && state.active && state;
    }, { what: 'play again' });
    assert.equal(back.label, 'Boss Dodge');
    assert.ok(parseInt(back.value, 10) - parseInt(away.value, 10) <= 1, `${away.value} then ${back.value}`);
  });
});

describe('a game without a compositor', () => {
  // The window manager's frame takes the game window's shape with it, never
  // reaching past the window, so no sample finds black where a piece just
  // left or arrived, also on a busy machine.
  it('shows no black where the game draws nothing', async () => {
    const screen = await startDisplay({ compositor: false });
    let app;
    try {
      // A known colour behind everything.
      await run('xsetroot', ['-solid', '#604020'], screen.env);
      app = await startApp(screen, { config: RESTING_PET_CONFIG });
      await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { timeout: 20000, what: 'the pet to be ready' });
      await sleep(800);
      await altDoubleTap(screen, app);
      for (const gameId of ['coinRush', 'rainning']) {
        await chooseGame(screen, app, gameId);
        await xdotool(screen, 'mousemove', 2, 2);
        await waitFor(async () => (await sentScene(app))?.visible, { what: `the ${gameId} scene` });
        await sleep(600);
        for (let sample = 0; sample < 6; sample += 1) {
          const pet = await geometry(screen, await app.xid('main'));
          const path = join(app.home, `${gameId}-bare-${sample}.png`);
          await screenshot(screen, path);
          // Everything but the pet's own window: the backdrop and the game's
          // pieces, none of which is black.
          const black = Number(await run('convert', [path, '-fill', '#604020', '-draw', `rectangle ${pet.x},${pet.y} ${pet.x + pet.width},${pet.y + pet.height}`,
            '-colorspace', 'gray', '-threshold', '3%', '-negate', '-format', '%[fx:mean*w*h]', 'info:']));
          if (black > 0) keepShot(path, `${gameId}-no-compositor-black-${sample}.png`);
          assert.equal(black, 0, `${gameId}, sample ${sample}: ${black} black pixels outside the pet's window ${JSON.stringify(pet)}`);
          if (sample === 0) keepShot(path, `${gameId}-no-compositor.png`);
          await sleep(250);
        }
      }
    } finally {
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });
});
