// The pet page in the real program: it appears standing on the screen floor
// at its spawn place, animates, follows size and avatar changes, lets clicks
// beside the sprite through, and draws no black box without a compositor,
// also when the compositor stops while it runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { colouredBackdrop, geometry, petReady, RESTING_PET_CONFIG, run, screenshot, spriteBox, startApp, startDisplay, startSession, stopSession, waitFor, waitForPixel, WALKING_PET_CONFIG, windowImage, xdotool } from './harness.mjs';

const CELL = { width: 192, height: 208 };
const MARGIN = 24;

// Where the layout puts the window of an idle pet that has just spawned on
// the floor of the work area: the sprite box plus the margin on every side.
function spawnWindow(bounds, size) {
  const width = CELL.width * size;
  const height = CELL.height * size;
  const x = bounds.left + Math.min(240, Math.max(32, bounds.width * 0.18));
  const y = bounds.top + bounds.height - height;
  return {
    x: Math.round(x - MARGIN),
    y: Math.round(y - MARGIN),
    width: Math.ceil(width + 2 * MARGIN),
    height: Math.ceil(height + 2 * MARGIN),
  };
}

// A hash of a screen area's pixels.
async function areaHash(screen, shot, area) {
  const crop = `${area.width}x${area.height}+${area.x}+${area.y}`;
  const { execFile } = await import('node:child_process');
  const pixels = await new Promise((resolve, reject) => {
    execFile('convert', [shot.path, '-crop', crop, '+repage', 'RGB:-'], { encoding: 'buffer', maxBuffer: 1 << 26, env: screen.env }, (error, stdout) =>
      error ? reject(error) : resolve(stdout));
  });
  return createHash('sha256').update(pixels).digest('hex');
}

// The sprite's box on the screen, from the window and the page's layout.
async function spriteArea(screen, app) {
  const frame = await geometry(screen, await app.xid('main'));
  const box = await app.eval('main', `
    const style = document.documentElement.style;
    const read = (name) => parseFloat(style.getPropertyValue(name));
    return { x: read('--pal-x'), y: read('--pal-y'), width: read('--pal-width'), height: read('--pal-height') };`);
  return {
    x: frame.x + Math.ceil(box.x),
    y: frame.y + Math.ceil(box.y),
    width: Math.floor(box.width),
    height: Math.floor(box.height),
  };
}

describe('the pet window', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ config: RESTING_PET_CONFIG, ready: true }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  it('appears at its spawn place on the screen floor at the size the layout computes', async () => {
    const bounds = await app.invoke('get_display_bounds');
    assert.equal(bounds.ok, true, bounds.error);
    const expected = spawnWindow(bounds.value, 0.8);
    const xid = await app.xid('main');
    const frame = await waitFor(async () => {
      const current = await geometry(screen, xid);
      return current.x === expected.x && current.y === expected.y && current.width === expected.width && current.height === expected.height && current;
    }, { what: `the window at ${JSON.stringify(expected)}` });
    assert.equal(frame.mapped, true);
    assert.equal(await app.eval('main', "return document.documentElement.style.getPropertyValue('--stage-width')"), '201.6px');
  });

  it('animates the sprite: two screenshots a second apart differ', async () => {
    const area = await spriteArea(screen, app);
    const first = await areaHash(screen, await screenshot(screen), area);
    // The next sprite frame shows within a few seconds, even on a loaded
    // machine that skips frames.
    await waitFor(async () => (await areaHash(screen, await screenshot(screen), area)) !== first,
      { timeout: 6000, interval: 500, what: 'another sprite frame' });
  });

  it('lets clicks beside the sprite through and takes clicks on it', async () => {
    const xid = await app.xid('main');
    const frame = await geometry(screen, xid);
    await app.eval('main', `
      window.__petClicks = [];
      window.addEventListener('pointerdown', (event) => window.__petClicks.push([Math.round(event.clientX), Math.round(event.clientY)]), true);
      return null;`);
    // The window's corner lies in the margin around the sprite.
    await xdotool(screen, 'mousemove', frame.x + 4, frame.y + 4, 'click', 1);
    const area = await spriteArea(screen, app);
    const centre = [area.x + Math.round(area.width / 2), area.y + Math.round(area.height / 2)];
    await xdotool(screen, 'mousemove', centre[0], centre[1], 'click', 1);
    const clicks = await waitFor(async () => {
      const list = await app.eval('main', 'return window.__petClicks');
      return list.length > 0 && list;
    }, { what: 'a click on the sprite' });
    assert.deepEqual(clicks, [[centre[0] - frame.x, centre[1] - frame.y]]);
  });

  it('resizes the window when set_avatar_size changes the size', async () => {
    const bounds = (await app.invoke('get_display_bounds')).value;
    const answer = await app.invoke('set_avatar_size', { size: 1.2 });
    assert.equal(answer.ok, true, answer.error);
    const xid = await app.xid('main');
    // 192 x 1.2 + 48 = 278.4 and 208 x 1.2 + 48 = 297.6, rounded up; the
    // larger pet is kept inside the work area, so it still stands on its floor.
    // The size and the place arrive as two window operations (the move is
    // repeated once the larger size is in place), so wait for both.
    const floorY = Math.round(bounds.top + bounds.height - 208 * 1.2 - MARGIN);
    let last = null;
    await waitFor(async () => {
      last = await geometry(screen, xid);
      return last.width === 279 && last.height === 298 && last.y === floorY;
    }, { what: 'the resized window on the floor' }).catch((error) => {
      throw new Error(`${error.message}; last frame ${JSON.stringify(last)}, floor y ${floorY}`);
    });
  });

  it('switches the sheet when another avatar is chosen', async () => {
    const area = await spriteArea(screen, app);
    const before = await areaHash(screen, await screenshot(screen), area);
    const answer = await app.invoke('set_active_avatar', { avatarId: 'tiru' });
    assert.equal(answer.ok, true, answer.error);
    const sprite = await waitFor(async () => {
      const style = await app.eval('main', `
        const sprite = document.getElementById('pal-sprite');
        return { image: sprite.style.backgroundImage, size: sprite.style.backgroundSize };`);
      return style.image.includes('assets/Tiru/spritesheet.webp') && style;
    }, { what: "Tiru's sheet" });
    // Tiru's sheet has 6 columns of 192 x 1.2 = 230.4 points.
    assert.match(sprite.size, /^1382\.4px /);
    // The bundled sheets' frames come with the pages: none was detected.
    assert.equal(await app.eval('main', "return localStorage.getItem('mirevan.spriteFrames')"), null);
    await waitFor(async () => (await areaHash(screen, await screenshot(screen), area)) !== before, { what: 'the new sheet on screen' });
  });
});

// A sheet whose frames alternate between a large red block (even columns)
// and a small blue square (odd columns), in every row.
async function blinkingSheet(path) {
  const draws = [];
  for (let row = 0; row < 9; row += 1) {
    for (let column = 0; column < 8; column += 1) {
      const x = column * CELL.width;
      const y = row * CELL.height;
      draws.push(column % 2 === 0
        ? ['-fill', '#ff0000', '-draw', `rectangle ${x + 10},${y + 10} ${x + 181},${y + 197}`]
        : ['-fill', '#0000ff', '-draw', `rectangle ${x + 51},${y + 59} ${x + 140},${y + 148}`]);
    }
  }
  await run('convert', ['-size', `${8 * CELL.width}x${9 * CELL.height}`, 'xc:none', ...draws.flat(), '-define', 'webp:lossless=true', path]);
}


describe('the walking pet window', () => {
  let screen;
  let app;

  before(async () => {
    ({ screen, app } = await startSession({ config: WALKING_PET_CONFIG, ready: true }));
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  // The shell carries the straight runs and the page moves the window
  // between them: a place either side lost (the window going back to where
  // a run began) shows as a jump. A window that stood still for a while (a
  // busy moment in either process) may catch up with the walk in one move,
  // as far as the walk went meanwhile; each move is measured against the
  // time since the window was last seen elsewhere.
  it('moves its window in small steps many times a second, never jumping', async () => {
    const xid = await app.xid('main');
    const samples = [];
    const started = Date.now();
    while (Date.now() - started < 5000) {
      const { x, y } = await geometry(screen, xid);
      samples.push({ at: Date.now(), x, y });
    }
    const places = new Set(samples.map(({ x, y }) => `${x},${y}`));
    assert.ok(places.size >= 25, `the window took ${places.size} places in 5 s`);
    let elsewhere = samples[0];
    for (let i = 1; i < samples.length; i += 1) {
      const [before, now] = [samples[i - 1], samples[i]];
      if (now.x === before.x && now.y === before.y) continue;
      // Walking is about 110 points a second; the slack covers a slow sample.
      const reach = 12 + (250 * (now.at - elsewhere.at)) / 1000;
      const step = Math.hypot(now.x - before.x, now.y - before.y);
      if (step > reach) {
        const around = samples.slice(Math.max(0, i - 12), i + 3).map(({ at, x, y }) => `${at - now.at}:${x},${y}`).join(' ');
        assert.fail(`the window jumped ${step.toFixed(0)} points ${now.at - elsewhere.at} ms after it was last seen elsewhere (ms:place ${around})`);
      }
      elsewhere = before;
    }
  });
});

describe('the pet window under a compositor', () => {
  it('holds only the current frame: no part of a larger earlier frame stays behind a smaller one', async () => {
    const screen = await startDisplay();
    let app;
    try {
      app = await startApp(screen, { config: RESTING_PET_CONFIG });
      await petReady(app);
      const folder = join(app.home, 'app.mirevan.pet', 'avatars', 'blink');
      mkdirSync(folder, { recursive: true });
      await blinkingSheet(join(folder, 'spritesheet.webp'));
      const answer = await app.invoke('set_active_avatar', { avatarId: 'blink' });
      assert.equal(answer.ok, true, answer.error);
      const xid = await app.xid('main');
      // Look at the window's own image until it shows the small frame after
      // the large one has been drawn; with a smear the red block is still
      // around the blue square.
      let sawLarge = false;
      const small = await waitFor(async () => {
        const image = await windowImage(screen, xid);
        let red = 0;
        let blue = 0;
        for (let i = 0; i + 2 < image.data.length; i += 3) {
          const [r, g, b] = [image.data[i], image.data[i + 1], image.data[i + 2]];
          if (r > 200 && g < 60 && b < 60) red += 1;
          if (b > 200 && r < 60 && g < 60) blue += 1;
        }
        if (red > 1000 && blue === 0) sawLarge = true;
        return sawLarge && blue > 100 && { red, blue };
      }, { timeout: 30000, interval: 50, what: 'the small frame after the large one' });
      assert.equal(small.red, 0, `${small.red} red pixels of the earlier frame stay beside ${small.blue} of the current one`);
    } finally {
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });
});

describe('the pet window without a compositor', () => {
  it('shows what lies behind the margin around the sprite, not a black box', async () => {
    const screen = await startDisplay({ compositor: false });
    let app;
    let backdrop;
    try {
      backdrop = await colouredBackdrop(screen, '#3060c0', '400x200+0+0');
      app = await startApp(screen, { config: RESTING_PET_CONFIG });
      await petReady(app);
      const xid = await app.xid('main');
      await xdotool(screen, 'windowraise', xid);
      const frame = await geometry(screen, xid);
      await waitForPixel(screen, frame.x + 4, frame.y + 4, [0x30, 0x60, 0xc0], 'the backdrop beside the sprite');
      const shot = await screenshot(screen);
      // Inside the sprite box some pixel is the pet's own.
      const area = await spriteArea(screen, app);
      const stats = await run('convert', [shot.path, '-crop', `${area.width}x${area.height}+${area.x}+${area.y}`, '+repage', '-format', '%k', 'info:']);
      assert.ok(Number(stats.trim()) > 8, `only ${stats.trim()} colours in the sprite box`);
      // And it is drawn: unpainted parts of a shaped window show black.
      const black = await run('convert', [shot.path, '-crop', `${area.width}x${area.height}+${area.x}+${area.y}`, '+repage',
        '-fill', 'white', '+opaque', 'black', '-format', '%[fx:1-mean]', 'info:']);
      assert.ok(Number(black) < 0.1, `${Math.round(Number(black) * 100)} % of the sprite box is black`);
    } finally {
      backdrop?.stop();
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });
});

describe('the pet window when the compositor stops', () => {
  it('is shaped to what it shows at once, though under the compositor the page sent no drawn shape', async () => {
    const screen = await startDisplay({ compositor: false });
    let compositor;
    let app;
    let backdrop;
    try {
      compositor = spawn('xcompmgr', [], { env: screen.env, stdio: 'ignore' });
      await waitFor(async () => (await run('xdotool', ['search', '--name', '^xcompmgr$'], screen.env).catch(() => '')).trim(), { what: 'xcompmgr' });
      backdrop = await colouredBackdrop(screen, '#3060c0', '400x200+0+0');
      app = await startApp(screen, { config: RESTING_PET_CONFIG });
      await petReady(app);
      const xid = await app.xid('main');
      // Under the compositor the window is drawn whole (see-through).
      const shape = () => run('xwininfo', ['-id', xid, '-shape'], screen.env);
      assert.match(await shape(), /No window shape defined/);
      compositor.kill('SIGTERM');
      await waitFor(async () => !/No window shape defined/.test(await shape()), { what: 'the window shape' });
      await xdotool(screen, 'windowraise', xid);
      const frame = await geometry(screen, xid);
      await waitForPixel(screen, frame.x + 4, frame.y + 4, [0x30, 0x60, 0xc0], 'the backdrop beside the sprite');
    } finally {
      compositor?.kill('SIGKILL');
      backdrop?.stop();
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });

  // The pet started under a compositor keeps WebKit's buffer renderer, which
  // waits for each frame to be painted before it draws the next: its window,
  // shaped to nothing while the pet vanishes into the teleport, must still
  // paint, or the page stops and the pet never comes back.
  it('shows the pet and the composer after a Control double tap', async () => {
    const screen = await startDisplay({ compositor: false });
    let compositor;
    let app;
    try {
      await run('xsetroot', ['-solid', '#604020'], screen.env);
      compositor = spawn('xcompmgr', [], { env: screen.env, stdio: 'ignore' });
      await waitFor(async () => (await run('xdotool', ['search', '--name', '^xcompmgr$'], screen.env).catch(() => '')).trim(), { what: 'xcompmgr' });
      app = await startApp(screen, { config: RESTING_PET_CONFIG });
      await petReady(app);
      const xid = await app.xid('main');
      const shape = () => run('xwininfo', ['-id', xid, '-shape'], screen.env);
      compositor.kill('SIGTERM');
      await waitFor(async () => !/No window shape defined/.test(await shape()), { what: 'the window shape' });
      await xdotool(screen, 'mousemove', 640, 300);
      await xdotool(screen, 'key', '--delay', 200, 'Control_L', 'Control_L');
      await waitFor(() => app.eval('main', "const say = document.getElementById('pal-say'); return say.classList.contains('is-chat') && say.classList.contains('is-visible')"), { what: 'the composer' });
      // The composer's field and the pet's sprite are on the screen: the
      // pixels at their middles are neither the desktop nor black.
      const frame = await geometry(screen, xid);
      const field = await app.eval('main', "const box = document.getElementById('pal-chat-input').getBoundingClientRect(); return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];");
      const sprite = await spriteBox(screen, app);
      // The sprite's body: below its middle, where no frame is see-through.
      const points = [[frame.x + field[0], frame.y + field[1]], [Math.round(sprite.x + sprite.width / 2), Math.round(sprite.y + sprite.height * 0.7)]];
      const path = join(tmpdir(), `mirevan-pet-${process.pid}-composer.png`);
      try {
        await waitFor(async () => {
          const shot = await screenshot(screen, path);
          for (const [x, y] of points) {
            const [r, g, b] = await shot.pixel(x, y);
            const desktop = Math.abs(r - 0x60) < 12 && Math.abs(g - 0x40) < 12 && Math.abs(b - 0x20) < 12;
            if (desktop || r + g + b < 16) return false;
          }
          return true;
        }, { timeout: 10000, interval: 200, what: 'the composer and the pet on the screen' });
      } finally {
        rmSync(path, { force: true });
      }
    } finally {
      compositor?.kill('SIGKILL');
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });
});
