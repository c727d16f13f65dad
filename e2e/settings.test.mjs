// The settings window of the real program under Xvfb: opened by its command,
// a slider drag saved once, an avatar package installed and shown on the
// pet, the language switched in every window, and a command-line provider
// and its program chosen (through the native file dialog) and detected. The
// avatar previews drawn by the shell, with and without a compositor, and cut
// while the window is hidden.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { colouredBackdrop, geometry, repoRoot, RESTING_PET_CONFIG, run, screenshot, sleep, startApp, startDisplay, startSession, stopSession, waitFor, xdotool } from './harness.mjs';

const MENU = 'pal-menu';
const execFileAsync = promisify(execFile);

// An avatar package: pet.json and a copy of a built-in sheet.
async function fixturePackage(folder) {
  const zip = join(folder, 'moss.zip');
  const sheet = join(repoRoot, 'web', 'public', 'assets', 'Tiru', 'spritesheet.webp');
  const script = [
    'import sys, zipfile',
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
    "    z.writestr('pet.json', '{\"id\": \"moss\", \"displayName\": \"Moss\", \"spritesheetPath\": \"sheet/moss.webp\"}')",
    "    z.write(sys.argv[2], 'sheet/moss.webp')",
  ].join('\n');
  await run('python3', ['-c', script, zip, sheet]);
  return readFileSync(zip).toString('base64');
}

// Where an element of the settings page is on the screen.
async function screenPoint(screen, app, selector, fx = 0.5) {
  const rect = await app.eval(MENU, `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);
  const frame = await geometry(screen, await app.xid(MENU));
  return [Math.round(frame.x + rect.x + rect.width * fx), Math.round(frame.y + rect.y + rect.height / 2)];
}

const menuText = (app) => app.eval(MENU, 'return document.body.innerText');
const click = (app, selector) => app.eval(MENU, `document.querySelector(${JSON.stringify(selector)}).click(); return true;`);
const statusIs = (app, text) =>
  waitFor(async () => (await app.eval(MENU, "return document.querySelector('[role=status]')?.textContent ?? ''")) === text, { what: `the status "${text}"` });

describe('settings window', () => {
  let screen;
  let app;
  let scratch;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'mirevan-settings-'));
    screen = await startDisplay();
    app = await startApp(screen, { config: RESTING_PET_CONFIG });
    // Counts the configuration changes every window hears of.
    await app.eval('main', `window.__configChanges = 0;
      await window.__MIREVAN__.event.listen('pal-config-changed', () => { window.__configChanges += 1; });
      return true;`);
  });

  after(async () => {
    await stopSession({ screen, app });
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('is built when first shown and opens where its command puts it, focused', async () => {
    assert.equal((await app.windows()).some((w) => w.label === MENU), false, 'no settings window before its first use');
    assert.deepEqual(await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }), { ok: true, value: null });
    const xid = await app.xid(MENU);
    await waitFor(async () => {
      const frame = await geometry(screen, xid);
      return frame.mapped && frame.x === 40 && frame.y === 40 && frame.width === 520 && frame.height === 420;
    }, { what: 'the settings window at 40,40' });
    await waitFor(async () => (await menuText(app)).includes('Avatars'), { what: 'the avatar panel' });
    const active = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW'], screen.env);
    assert.equal(Number.parseInt(/window id # (0x[0-9a-f]+)/i.exec(active)[1], 16), xid);
    assert.doesNotMatch(app.proc.err, /failed to (prepare|show) pal-menu/);
  });

  it('saves one slider drag with one write of config.yaml', async () => {
    await waitFor(() => app.eval(MENU, "return !!document.querySelector('[data-slider-row=size] [role=slider]')"), { what: 'the size slider' });
    const before = await app.eval('main', 'return window.__configChanges');
    const [x, y] = await screenPoint(screen, app, '[data-slider-row=size] [role=slider]');
    // One xdotool run for the whole drag: separate runs can start further
    // apart than the page's save delay on a loaded machine, and a drag that
    // rests that long is saved on the way.
    const steps = [1, 2, 3, 4, 5, 6, 7, 8].flatMap((step) => ['sleep', 0.02, 'mousemove', x + step * 6, y]);
    await xdotool(screen, 'mousemove', x, y, 'mousedown', 1, ...steps, 'mouseup', 1);
    // The page handles the pointer events in its own time.
    const readShown = () => app.eval(MENU, "return document.querySelector('[data-slider-row=size] [data-slider-value]').textContent");
    let shown = await waitFor(async () => {
      const text = await readShown();
      return text !== '80%' && text;
    }, { what: 'the slider to move' });
    await waitFor(async () => {
      const text = await readShown();
      const settled = text === shown;
      shown = text;
      return settled;
    }, { interval: 300, what: 'the slider to settle' });
    await waitFor(async () => (await app.eval('main', 'return window.__configChanges')) > before, { what: 'the saved size' });
    await new Promise((done) => setTimeout(done, 800));
    assert.equal((await app.eval('main', 'return window.__configChanges')) - before, 1);
    // On a loaded machine the page may still have been working through the
    // drag's moves when the value first held still: the saved size must be
    // the one the slider shows once everything is handled.
    shown = await readShown();
    const yaml = readFileSync(join(app.home, 'app.mirevan.pet', 'config.yaml'), 'utf8');
    const size = Number(/\n {2}size: ([0-9.]+)/.exec(yaml)[1]);
    assert.equal(`${Math.round(size * 100)}%`, shown);
  });

  it('installs an avatar package, makes it the pet, and animates its preview from the installed sheet', async () => {
    const zip = await fixturePackage(scratch);
    await app.eval(MENU, `const bytes = Uint8Array.from(atob(${JSON.stringify(zip)}), (c) => c.charCodeAt(0));
      const input = document.querySelector('[data-avatar-file]');
      const files = new DataTransfer();
      files.items.add(new File([bytes], 'moss.zip', { type: 'application/zip' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`);
    await statusIs(app, 'Avatar installed');
    const yaml = readFileSync(join(app.home, 'app.mirevan.pet', 'config.yaml'), 'utf8');
    assert.match(yaml, /active_id: moss/);
    await waitFor(async () => (await app.eval('main', "return document.getElementById('pal-sprite').style.backgroundImage")).includes('asset://'), { what: 'the installed sheet on the pet' });

    // The shell draws the card from the installed sheet, read through
    // asset:// with the avatar's version, and steps its frames.
    const sprite = '[data-avatar=moss] [data-preview-sprite]';
    await waitFor(async () => (await app.eval(MENU, `return Number(document.querySelector('${sprite}').dataset.frameCount)`)) > 1, { what: 'detected frames of the installed avatar' });
    // Its card is in the grid's second row: scrolled into view.
    await app.eval(MENU, "document.querySelector('[data-panel=pal]').scrollTop = 10000; return true;");
    const columns = new Set();
    await waitFor(async () => {
      const card = (await app.request({ op: 'avatar_previews' }))?.cards.find((entry) => entry.sheet.startsWith('asset://'));
      if (card?.ready) columns.add(card.column);
      return columns.size > 1 && /\?v=\d+$/.test(card.sheet);
    }, { what: 'the installed preview to move', interval: 100 });
    assert.equal(await app.eval(MENU, `return document.querySelector('${sprite}').dataset.drawnBy`), 'shell');
    await screenshot(screen, '/tmp/mirevan-e2e-settings-avatars.png');
  });

  it('relabels every open window when the language changes', async () => {
    assert.deepEqual(await app.invoke('open_about_window'), { ok: true, value: null });
    await waitFor(async () => (await app.eval('mirevan-about', 'return document.body.innerText')).includes('About'), { what: 'the English about window' });
    await click(app, '[data-nav=language]');
    await click(app, '[data-segmented-row=language] [data-option="zh-CN"]');
    await statusIs(app, '语言已保存');
    assert.match(await menuText(app), /显示语言/);
    await waitFor(async () => (await app.eval('mirevan-about', 'return document.body.innerText')).includes('关于'), { what: 'the Chinese about window' });
    assert.match(readFileSync(join(app.home, 'app.mirevan.pet', 'config.yaml'), 'utf8'), /language: zh-CN/);
    await app.invoke('hide_about_window');
    await click(app, '[data-segmented-row=language] [data-option="en-US"]');
    await statusIs(app, 'Language saved');
  });

  it('shows the screen capture permission as this desktop reports it', async () => {
    const reported = (await app.invoke('get_screen_capture_permission_status', {}, MENU)).value;
    await click(app, '[data-nav=privacy]');
    if (reported?.supported) {
      const state = await waitFor(() => app.eval(MENU, "return document.querySelector('[data-permission]')?.dataset.permission ?? false"), { what: 'the permission row' });
      assert.equal(state, reported.granted ? 'granted' : 'missing');
    } else {
      await new Promise((done) => setTimeout(done, 2000));
      assert.equal(await app.eval(MENU, "return document.querySelector('[data-permission]') === null"), true);
    }
    await screenshot(screen, '/tmp/mirevan-e2e-settings-privacy.png');
  });

  it('chooses a command-line provider, detects its program and saves the path', async () => {
    const program = join(scratch, 'opencode');
    writeFileSync(program, '#!/bin/sh\necho ok\n');
    chmodSync(program, 0o755);
    await click(app, '[data-nav="murro-chat"]');
    await click(app, '[data-segmented-row=provider] [data-option=opencode]');
    await statusIs(app, 'AI Chat provider set to opencode');

    // The native file dialog: its location field takes the path.
    const [x, y] = await screenPoint(screen, app, '[data-choose-binary]');
    await xdotool(screen, 'mousemove', x, y, 'click', 1);
    const dialog = await waitFor(async () => (await run('xdotool', ['search', '--name', '^Choose OpenCode Binary Path$'], screen.env).catch(() => '')).trim().split('\n')[0], { what: 'the file dialog' });
    await waitFor(async () => (await geometry(screen, dialog)).mapped, { what: 'the file dialog to map' });
    await waitFor(async () => {
      const active = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW'], screen.env);
      return Number.parseInt(/window id # (0x[0-9a-f]+)/i.exec(active)?.[1] ?? '0', 16) === Number(dialog);
    }, { what: 'the file dialog to take the keyboard' });
    // Typed straight into the file list, in one burst as a quick typist's
    // keys can queue up: the first key brings up the location field, and
    // every later key must reach it ready (no Gtk-CRITICAL on stderr).
    await xdotool(screen, 'type', '--delay', '0', program);
    // On a busy machine the location field's completion can take the first
    // Return: press it again while the dialog is still up and the page has
    // not received the path.
    const chosen = async () => (await app.eval(MENU, "return document.querySelector('[data-binary-path]').value")) === program;
    await waitFor(async () => {
      if (await chosen()) return true;
      if ((await geometry(screen, dialog).catch(() => ({ mapped: false }))).mapped) await xdotool(screen, 'key', 'Return');
      return waitFor(chosen, { timeout: 3000, what: 'the chosen path in the field' }).catch(() => false);
    }, { timeout: 30000, interval: 0, what: 'the chosen path in the field' });
    const head = await waitFor(async () => {
      const text = await app.eval(MENU, "return document.querySelector('[data-detection=found] [data-detection-head]')?.textContent ?? ''");
      return text || false;
    }, { what: 'the detected program' });
    assert.equal(head, '✓ Detected · custom');
    assert.equal(await app.eval(MENU, "return document.querySelector('[data-detection-detail]').textContent"), program);
    assert.doesNotMatch(app.proc.err, /Gtk-CRITICAL/);
    await click(app, '[data-murro-save]');
    await statusIs(app, 'opencode settings saved');
    const saved = JSON.parse(readFileSync(join(app.home, 'app.mirevan.pet', 'ai-chat-config.json'), 'utf8'));
    assert.equal(JSON.stringify(saved).includes(program), true);
    await screenshot(screen, '/tmp/mirevan-e2e-settings-ai.png');
  });

  it('hides on Escape and opens again on the AI chat panel', async () => {
    // A click gives the keyboard back to the window after the file dialog.
    const [x, y] = await screenPoint(screen, app, '[data-nav=pal]');
    await xdotool(screen, 'mousemove', x, y, 'click', 1);
    const xid = await app.xid(MENU);
    await xdotool(screen, 'key', 'Escape');
    await waitFor(async () => !(await geometry(screen, xid)).mapped, { what: 'the settings window to hide' });
    assert.deepEqual(await app.invoke('open_ai_chat_settings'), { ok: true, value: null });
    await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the settings window again' });
    await waitFor(() => app.eval(MENU, "return !document.querySelector('[data-panel=\"murro-chat\"]').hidden"), { what: 'the AI chat panel' });
  });
});

// The share of a card's preview box (in a screenshot) that shows Dobu's
// orange fur: the page draws only the checker there, grey.
async function orangeShare(screen, app, avatar) {
  const box = await app.eval(MENU, `const r = document.querySelector('[data-avatar=${avatar}] [data-preview-sprite]').parentElement.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);
  const frame = await geometry(screen, await app.xid(MENU));
  const shot = await screenshot(screen);
  try {
    const crop = `${Math.floor(box.width)}x${Math.floor(box.height)}+${Math.round(frame.x + box.x)}+${Math.round(frame.y + box.y)}`;
    const share = await run('convert', [shot.path, '-crop', crop, '+repage', '-fx', '(r>0.6 && g>0.3 && g<0.75 && b<0.45) ? 1 : 0', '-format', '%[fx:mean]', 'info:']);
    return Number(share.trim());
  } finally {
    rmSync(shot.path, { force: true });
  }
}

for (const compositor of [true, false]) {
  describe(`the avatar previews ${compositor ? 'under' : 'without'} a compositor`, () => {
    it('are drawn by the shell over the cards and step on, the page drawing none', async () => {
      const screen = await startDisplay({ compositor });
      let app;
      try {
        app = await startApp(screen, { config: RESTING_PET_CONFIG });
        assert.deepEqual(await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }), { ok: true, value: null });
        await waitFor(() => app.eval(MENU, "return document.querySelector('[data-avatar=dobu] [data-preview-sprite]')?.dataset.drawnBy === 'shell'"), { what: 'the shell to draw the previews' });
        // Each built-in card, ready, painted at more than one column.
        const seen = new Map();
        await waitFor(async () => {
          const report = await app.request({ op: 'avatar_previews' });
          for (const card of report?.cards ?? []) {
            if (!card.ready || card.column < 0) continue;
            if (!seen.has(card.sheet)) seen.set(card.sheet, new Set());
            seen.get(card.sheet).add(card.column);
          }
          return seen.size === 4 && [...seen.values()].every((columns) => columns.size > 1);
        }, { what: 'every preview to step', interval: 100 });
        assert.deepEqual([...seen.keys()].map((sheet) => new URL(sheet).pathname).sort(), [
          '/assets/Dobu/spritesheet.webp', '/assets/Ruruka/spritesheet.webp', '/assets/Tiru/spritesheet.webp', '/assets/Zekko/spritesheet.webp',
        ]);
        assert.equal(await app.eval(MENU, "return document.querySelector('[data-avatar=dobu] [data-preview-sprite]').style.backgroundImage"), '');
        // On the screen: Dobu's fur in its card, in every shot.
        for (let shot = 0; shot < 3; shot += 1) {
          const share = await orangeShare(screen, app, 'dobu');
          assert.ok(share > 0.08, `shot ${shot}: little of the sprite in Dobu's card (${share})`);
          await sleep(250);
        }
        // Hidden, nothing steps, the page still names its cards and the
        // shell keeps their frames; shown again, it steps on with them, none
        // cut again.
        const { cuts } = await app.request({ op: 'avatar_previews' });
        assert.equal(cuts, 4);
        assert.deepEqual(await app.invoke('hide_pal_menu', {}, MENU), { ok: true, value: null });
        await waitFor(async () => {
          const report = await app.request({ op: 'avatar_previews' });
          return report.timer === false && report.cards.length === 4 && report.cards.every((card) => card.ready);
        }, { what: 'the previews to stop, their frames kept' });
        await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 });
        await waitFor(async () => (await app.request({ op: 'avatar_previews' })).timer === true, { what: 'the previews to step again' });
        // The timer starts with the show; the window's first frame reaches
        // the screen a moment later (through the compositor when there is
        // one): the card is read until it shows the sprite.
        let after = 0;
        await waitFor(async () => (after = await orangeShare(screen, app, 'dobu')) > 0.08, { timeout: 3000, interval: 200, what: 'the sprite after the show' })
          .catch(() => assert.fail(`the sprite after the show (${after})`));
        assert.equal((await app.request({ op: 'avatar_previews' })).cuts, cuts);
      } finally {
        await app?.stop('SIGKILL');
        app?.cleanup();
        await screen.stop();
      }
    });
  });
}

describe('the avatar previews of a window hidden at once', () => {
  let session;
  before(async () => {
    session = await startSession({ config: RESTING_PET_CONFIG });
  });
  after(() => stopSession(session));

  it('are cut while it is hidden, and its next show cuts nothing', async () => {
    const { screen, app } = session;
    // Hidden before its page could send the cards it shows.
    assert.deepEqual(await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('hide_pal_menu'), { ok: true, value: null });
    assert.equal(await app.request({ op: 'avatar_previews' }), null);
    await waitFor(async () => {
      const report = await app.request({ op: 'avatar_previews' });
      return report?.cuts === 4 && report.cards.length === 4 && report.cards.every((card) => card.ready);
    }, { what: 'the frames cut while the window is hidden' });
    assert.equal((await app.request({ op: 'avatar_previews' })).timer, false);
    await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 });
    await waitFor(async () => (await app.request({ op: 'avatar_previews' })).timer === true, { what: 'the previews to step' });
    assert.ok((await orangeShare(screen, app, 'dobu')) > 0.08, 'the sprite after the show');
    assert.equal((await app.request({ op: 'avatar_previews' })).cuts, 4);
  });
});

describe('the settings window repainted under a compositor', () => {
  // The four 16 px corners of the window as the screen shows them, as RGB
  // bytes.
  async function corners(screen, frame) {
    const parts = [];
    for (const [x, y] of [[0, 0], [frame.width - 16, 0], [0, frame.height - 16], [frame.width - 16, frame.height - 16]]) {
      const { stdout } = await execFileAsync('import', ['-window', 'root', '-crop', `16x16+${frame.x + x}+${frame.y + y}`, '-depth', '8', 'rgb:-'],
        { env: screen.env, encoding: 'buffer' });
      parts.push(stdout);
    }
    return Buffer.concat(parts);
  }

  it('keeps its round corners as they were first painted over the desktop', async () => {
    const screen = await startDisplay();
    let app;
    let backdrop;
    try {
      backdrop = await colouredBackdrop(screen, '#30c060', '1280x800+0+0');
      app = await startApp(screen, { config: RESTING_PET_CONFIG });
      await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 });
      const xid = await app.xid(MENU);
      await waitFor(async () => (await menuText(app)).includes('Avatars'), { what: 'the avatar panel' });
      await sleep(1500);
      const frame = await geometry(screen, xid);
      const first = await corners(screen, frame);
      // The desktop shows at the very corner.
      assert.deepEqual([...first.subarray(0, 3)], [0x30, 0xc0, 0x60]);
      // Whole-window repaints: every panel in turn, then a hide and a show.
      const sections = 'nav[aria-label="Menu sections"] button';
      const count = await app.eval(MENU, `return document.querySelectorAll(${JSON.stringify(sections)}).length`);
      for (let round = 0; round < 2; round += 1) {
        for (let index = count - 1; index >= 0; index -= 1) {
          await app.eval(MENU, `document.querySelectorAll(${JSON.stringify(sections)})[${index}].click(); return true`);
          await sleep(400);
        }
      }
      await app.invoke('hide_pal_menu');
      await sleep(500);
      await app.invoke('show_pal_menu', { x: 40, y: 40, width: 520, height: 420 });
      await waitFor(async () => (await geometry(screen, xid)).mapped, { what: 'the settings window shown again' });
      await sleep(1500);
      const later = await corners(screen, frame);
      // A darkened edge moves by tens of levels; painting itself may move
      // a pixel by a few.
      const changed = first.reduce((sum, value, i) => sum + (Math.abs(value - later[i]) > 12 ? 1 : 0), 0);
      assert.equal(changed, 0, 'corner pixel channels changed by the repaints');
    } finally {
      backdrop?.stop();
      await app?.stop('SIGKILL');
      app?.cleanup();
      await screen.stop();
    }
  });
});
