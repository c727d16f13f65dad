// The play mini-games in the real program: each game is chosen with a click
// in the play menu and shows its scoreboard at the work area's top-right;
// in the collect game the pet stands on a game platform; during a field game
// the pet window spans the work area and a click beside the pet reaches the
// xterm below; leaving play hides the layer and coming back resumes the
// same score.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { altDoubleTap, geometry, RESTING_PET_CONFIG, run, screenshot, sleep, spriteBox, startApp, startDisplay, waitFor, xdotool } from './harness.mjs';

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
  const card = await waitFor(() => app.eval('play-menu', `
    const card = document.querySelector('[data-game="${gameId}"]');
    if (!card) return null;
    const rect = card.getBoundingClientRect();
    return rect.width > 0 ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : null;`), { what: `the ${gameId} card` });
  await sleep(400);
  const frame = await geometry(screen, await app.xid('play-menu'));
  await xdotool(screen, 'mousemove', Math.round(frame.x + card.x), Math.round(frame.y + card.y), 'click', 1);
  await waitFor(async () => !(await menuVisible()), { timeout: 5000, what: 'the menu to close' });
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
      const frame = await geometry(screen, await app.xid('main'));
      assert.equal(frame.x + shown.x, screen.width - 214 - 24, `${gameId}: scoreboard x`);
      assert.equal(frame.y + shown.y, 24, `${gameId}: scoreboard y`);
      if (gameId === 'coinRush') {
        // The pet stands on the first platform of the new course.
        assert.equal(shown.platforms.length, 9);
        const pet = await spriteBox(screen, app);
        const first = shown.platforms[0];
        assert.ok(Math.abs(pet.bottom - (frame.y + first.y)) <= 1, `pet bottom ${pet.bottom}, platform top ${frame.y + first.y}`);
        assert.ok(pet.centreX >= frame.x + first.x && pet.centreX <= frame.x + first.x + first.width);
        await screenshot(screen, join(app.home, 'collect.png'));
      } else {
        assert.ok(frame.x <= 0 && frame.y <= 0, `${gameId}: window at ${frame.x},${frame.y}`);
        assert.ok(frame.x + frame.width >= screen.width && frame.y + frame.height >= screen.height, `${gameId}: window ${frame.width}x${frame.height}`);
      }
    }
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

  it('hides the layer when play ends and resumes the same score on return', async () => {
    await chooseGame(screen, app, 'bossDodge');
    await waitFor(async () => parseInt((await board(app)).value, 10) >= 2, { timeout: 10000, what: 'a boss score' });
    await altDoubleTap(screen, app);
    await waitFor(async () => (await board(app)).mode !== 'play', { what: 'play to end' });
    const away = await board(app);
    assert.equal(away.layer, false);
    assert.equal(away.active, false);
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
