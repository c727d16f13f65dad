// The context capture against the real program: the window under the pet
// comes back as a JPEG in the screenshots folder whose pixels are the
// window's, a covered window still captures whole (a compositor runs), and
// the privacy switch stops it with its fixed text.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { geometry, RESTING_PET_CONFIG, run, sleep, startApp, startDisplay, stopSession, waitFor } from './harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'mirevan-capture-'));

// An xterm with known text, at a known place.
async function startXterm(screen, geometryText, extra = []) {
  const child = spawn('xterm', ['-geometry', geometryText, ...extra], { env: screen.env, stdio: 'ignore' });
  const xid = await waitFor(async () => {
    const found = (await run('xdotool', ['search', '--pid', String(child.pid)], screen.env).catch(() => '')).trim().split('\n').filter(Boolean);
    return found.length ? Number(found[found.length - 1]) : null;
  }, { what: 'xterm' });
  await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'xterm mapped' });
  await sleep(500);
  return { child, xid, stop: () => child.kill('SIGTERM') };
}

// The window manager's frame around a client: its client area grown by
// _NET_FRAME_EXTENTS.
async function frameRect(screen, xid) {
  const client = await geometry(screen, xid);
  const extents = (await run('xprop', ['-id', String(xid), '_NET_FRAME_EXTENTS'], screen.env)).split('=')[1].split(',').map(Number);
  const [left, right, top, bottom] = extents;
  return { x: client.x - left, y: client.y - top, width: client.width + left + right, height: client.height + top + bottom };
}

// Root mean square difference of two images, 0 (same) to 1.
async function difference(a, b) {
  try {
    await run('compare', ['-metric', 'RMSE', a, b, 'null:']);
    return 0;
  } catch (error) {
    const match = /\(([\d.e-]+)\)/.exec(error.stderr ?? '');
    if (!match) throw error;
    return Number(match[1]);
  }
}

// How many pixels of two images differ by more than a quarter of the range.
async function differingPixels(a, b) {
  try {
    await run('compare', ['-metric', 'AE', '-fuzz', '25%', a, b, 'null:']);
    return 0;
  } catch (error) {
    const count = Number.parseFloat(error.stderr ?? '');
    if (Number.isNaN(count)) throw error;
    return count;
  }
}

// The image with rectangles (image coordinates) painted black.
async function masked(source, target, rects, crop) {
  const args = [source];
  if (crop) args.push('-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, '+repage');
  args.push('-fill', 'black');
  for (const r of rects) args.push('-draw', `rectangle ${r.x},${r.y} ${r.x + r.width - 1},${r.y + r.height - 1}`);
  await run('convert', [...args, target]);
  return target;
}

async function imageFacts(path) {
  const text = await run('identify', ['-format', '%w %h %Q %[jpeg:sampling-factor]', path]);
  const [width, height, quality, sampling] = text.trim().split(' ');
  return { width: Number(width), height: Number(height), quality: Number(quality), sampling };
}

// Share of pixels that are clearly red.
async function redShare(path) {
  return Number(await run('convert', [path, '-fx', 'r > 0.6 && g < 0.35 && b < 0.35 ? 1 : 0', '-format', '%[fx:mean]', 'info:']));
}

describe('context capture', () => {
  let screen;
  let app;
  let target;
  let pet;

  before(async () => {
    screen = await startDisplay();
    app = await startApp(screen, { config: RESTING_PET_CONFIG });
    pet = await geometry(screen, await app.xid('main'));
    // The xterm lies under the resting pet, on the screen's floor.
    target = await startXterm(screen, `70x14+${Math.max(0, pet.x - 100)}+${pet.y - 70}`, [
      '-bg', 'white', '-fg', 'black', '-T', 'capture target', '-e', 'sh', '-c',
      'for i in 1 2 3 4 5 6 7 8; do echo "known text line $i: 0123456789 ABCDEFGHIJ"; done; sleep 600',
    ]);
  });

  after(async () => {
    target?.stop();
    await stopSession({ screen, app });
  });

  const petRect = () => ({ x: pet.x, y: pet.y, width: pet.width, height: pet.height });

  it('saves the window under the pet with its name, title, place and pixels', async () => {
    const frame = await frameRect(screen, target.xid);
    const answer = await app.invoke('capture_context_window', petRect());
    assert.equal(answer.ok, true, answer.error);
    const shot = answer.value;
    assert.deepEqual(shot.window, { id: target.xid, ...frame });
    assert.deepEqual(shot.screenRect, frame);
    assert.equal(shot.appName, 'XTerm');
    assert.equal(shot.title, 'capture target');
    assert.equal(shot.mimeType, 'image/jpeg');
    assert.equal('dataUrl' in shot, false);
    assert.equal(shot.width, frame.width);
    assert.equal(shot.height, frame.height);

    // A private file in a private folder, under the AI chat's state folder.
    assert.equal(dirname(shot.path), join(app.home, 'app.mirevan.pet', 'ai-chat', 'screenshots'));
    assert.match(basename(shot.path), /^window-context-\d{13}\.jpg$/);
    assert.equal(statSync(shot.path).mode & 0o777, 0o600);
    assert.equal(statSync(dirname(shot.path)).mode & 0o777, 0o700);
    assert.deepEqual(await imageFacts(shot.path), { width: frame.width, height: frame.height, quality: 85, sampling: '1x1,1x1,1x1' });

    // The pages may show it.
    const loaded = await app.eval('main', `const response = await fetch(window.__MIREVAN__.core.convertFileSrc(${JSON.stringify(shot.path)}));
      return [response.status, (await response.arrayBuffer()).byteLength];`);
    assert.deepEqual(loaded, [200, statSync(shot.path).size]);

    // The pixels are what the screen shows of the xterm, apart from the pet
    // standing in front of it (the capture shows the window alone).
    const root = join(work, 'root.png');
    await run('import', ['-window', 'root', root], screen.env);
    const petInFrame = { x: pet.x - frame.x, y: pet.y - frame.y, width: pet.width, height: pet.height };
    const expected = await masked(root, join(work, 'expected.png'), [petInFrame], frame);
    const captured = await masked(shot.path, join(work, 'captured.png'), [petInFrame]);
    const diff = await difference(expected, captured);
    assert.ok(diff < 0.04, `the capture differs from the screen by ${diff}`);
    // And they hold the text: dark pixels on white.
    const ink = Number(await run('convert', [shot.path, '-colorspace', 'gray', '-threshold', '50%', '-format', '%[fx:mean]', 'info:']));
    assert.ok(ink > 0.6 && ink < 0.99, `share of light pixels ${ink}`);

    const diagnosis = await app.invoke('diagnose_screen_context_capture', petRect());
    assert.equal(diagnosis.value.ready, true);
    assert.equal(diagnosis.value.matchedWindow.id, target.xid);
    assert.equal(diagnosis.value.windowCapture.blank, false);
  });

  it('takes the monitor when no window is under the pet', async () => {
    const answer = await app.invoke('capture_context_window', { x: screen.width - 150, y: 20, width: 100, height: 100 });
    assert.equal(answer.ok, true, answer.error);
    const desktop = { x: 0, y: 0, width: screen.width, height: screen.height };
    assert.deepEqual(answer.value.window, { id: 0, ...desktop });
    assert.deepEqual(answer.value.screenRect, desktop);
    assert.equal(answer.value.appName, 'Desktop');
    assert.equal(answer.value.title, null);
    assert.deepEqual(await imageFacts(answer.value.path), { width: screen.width, height: screen.height, quality: 85, sampling: '1x1,1x1,1x1' });
  });

  it('captures a covered window whole while a compositor runs', async () => {
    const frame = await frameRect(screen, target.xid);
    const first = (await app.invoke('capture_context_window', petRect())).value;
    // A red window over the xterm's upper right part, away from the pet.
    const cover = await startXterm(screen, `30x6+${frame.x + frame.width - 200}+${frame.y - 40}`, ['-bg', 'red', '-fg', 'red', '-e', 'sleep', '600']);
    try {
      const coverFrame = await frameRect(screen, cover.xid);
      const root = join(work, 'covered-root.png');
      await run('import', ['-window', 'root', root], screen.env);
      const onScreen = join(work, 'covered-screen.png');
      await run('convert', [root, '-crop', `${frame.width}x${frame.height}+${frame.x}+${frame.y}`, '+repage', onScreen]);
      assert.ok(await redShare(onScreen) > 0.05, 'the cover is on screen over the xterm');

      const answer = await app.invoke('capture_context_window', petRect());
      assert.equal(answer.ok, true, answer.error);
      const second = answer.value;
      assert.equal(second.window.id, target.xid);
      // Below the title bar (whose colour follows the focus, and whose icon
      // has some red): no trace of the cover, and the same picture as
      // before the cover came, but for the text cursor, which is hollow
      // now that the cover has the focus.
      const titleBar = { x: 0, y: 0, width: frame.width, height: 24 };
      const firstBody = await masked(first.path, join(work, 'first.png'), [titleBar]);
      const secondBody = await masked(second.path, join(work, 'second.png'), [titleBar]);
      assert.equal(await redShare(secondBody), 0);
      const changed = await differingPixels(firstBody, secondBody);
      assert.ok(changed < 150, `${changed} pixels differ`);
      assert.ok(coverFrame.y + coverFrame.height > frame.y + titleBar.height, 'the cover reaches below the title bar');
    } finally {
      cover.stop();
    }
  });

  it('fails with the fixed text when capture is switched off in the configuration', async () => {
    assert.equal((await app.invoke('set_screen_capture_allowed', { allowScreenCapture: false })).ok, true);
    try {
      assert.deepEqual(await app.invoke('capture_context_window', petRect()),
        { ok: false, error: 'screen capture is disabled in Mirevan settings' });
      // The diagnosis ignores the switch.
      assert.equal((await app.invoke('diagnose_screen_context_capture', petRect())).value.ready, true);
    } finally {
      await app.invoke('set_screen_capture_allowed', { allowScreenCapture: true });
    }
  });

  it('reports the permission as granted on an X display, and the request opens nothing', async () => {
    // The probe reads the middle of the screen, which must show something:
    // an xterm with text over it.
    const middle = await startXterm(screen, '60x16+500+300', ['-bg', 'white', '-fg', 'black', '-e', 'sh', '-c', 'ls -l /; sleep 600']);
    try {
      const expected = { supported: true, granted: true, preflight: true, captureProbe: true, bundleScoped: false, error: null };
      assert.deepEqual(await app.invoke('get_screen_capture_permission_status'), { ok: true, value: expected });
      const before = (await run('xdotool', ['search', '--onlyvisible', '--name', '.'], screen.env).catch(() => '')).trim();
      assert.deepEqual(await app.invoke('request_screen_capture_permission'), { ok: true, value: expected });
      await sleep(300);
      assert.equal((await run('xdotool', ['search', '--onlyvisible', '--name', '.'], screen.env).catch(() => '')).trim(), before);
    } finally {
      middle.stop();
    }
  });
});
