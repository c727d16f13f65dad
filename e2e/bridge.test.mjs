// What a page may send through the script bridge: malformed or hostile
// messages get an error answer and the program keeps running; a script
// cannot open the desktop's browser without the user's click.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { geometry, RESTING_PET_CONFIG, startApp, startDisplay, stopSession, waitFor, xdotool } from './harness.mjs';

// A data folder whose desktop opens https links with a script that writes
// them to a file.
function folderWithFakeBrowser() {
  const home = mkdtempSync(join(tmpdir(), 'mirevan-e2e-'));
  const opened = join(home, 'opened.txt');
  const opener = join(home, 'fake-browser.sh');
  writeFileSync(opener, `#!/bin/sh\necho "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  mkdirSync(join(home, 'applications'), { recursive: true });
  writeFileSync(join(home, 'applications', 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${opener} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`);
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/mailto=fake-browser.desktop\n');
  return { home, opened, env: { XDG_CONFIG_HOME: join(home, 'config') } };
}

describe('script bridge', () => {
  let screen;
  let app;
  let browser;

  before(async () => {
    screen = await startDisplay();
    browser = folderWithFakeBrowser();
    app = await startApp(screen, { dataDir: browser.home, config: RESTING_PET_CONFIG, env: browser.env });
  });

  after(async () => {
    await stopSession({ screen, app });
  });

  const alive = async () => assert.equal(await app.eval('main', 'return 1 + 1;'), 2);

  it('answers messages with fields of the wrong type with an error', async () => {
    const answers = await app.eval('main', `
      const handler = window.webkit.messageHandlers.mirevan;
      const answer = (promise) => promise.then((value) => 'ok ' + JSON.stringify(value), (error) => 'error ' + String(error));
      return [
        await answer(window.__MIREVAN__.dialog.open({ title: 5 })),
        await answer(window.__MIREVAN__.dialog.open({ filters: [{ name: 'x', extensions: [1] }] })),
        await answer(handler.postMessage('{"kind":"invoke","command":7}').then(JSON.parse).then((a) => a.ok ? a.value : Promise.reject(a.error))),
        await answer(handler.postMessage('{"kind":"emit","event":"x","target":[]}').then(JSON.parse).then((a) => a.ok ? a.value : Promise.reject(a.error))),
        await answer(handler.postMessage('{"kind":"shape","input":[{"x":"0"}]}').then(JSON.parse).then((a) => a.ok ? a.value : Promise.reject(a.error))),
        await answer(handler.postMessage('[1,2').then(JSON.parse).then((a) => a.ok ? a.value : Promise.reject(a.error))),
      ];`);
    assert.deepEqual(answers.map((text) => text.split(':')[0]), [
      'error invalid bridge message',
      'error invalid bridge message',
      'error invalid bridge message',
      'error invalid bridge message',
      'error invalid bridge message',
      'error malformed bridge message',
    ]);
    assert.match(answers[0], /`options.title`: invalid type: integer `5`, expected a string/);
    await alive();
  });

  it('answers a file dialog with the chosen file, and with null when cancelled', async () => {
    const picked = join(browser.home, 'picked.zip');
    writeFileSync(picked, 'x');
    const ask = (title) => app.eval('main', `
      window.__e2eDialog = window.__MIREVAN__.dialog.open({ title: '${title}', defaultPath: ${JSON.stringify(browser.home)},
        filters: [{ name: 'Zip', extensions: ['zip'] }] }).then((value) => ({ value }), (error) => ({ error: String(error) }));
      return null;`);
    const dialogWindow = (title) => waitFor(async () => (await xdotool(screen, 'search', '--name', title).catch(() => '')).trim().split('\n')[0], { what: `the dialog ${title}` });
    const answer = () => waitFor(() => app.eval('main', 'return window.__e2eDialog.then((a) => a)'), { what: 'the dialog answer' });

    await ask('E2E cancel');
    await xdotool(screen, 'windowactivate', '--sync', await dialogWindow('E2E cancel'));
    await xdotool(screen, 'key', 'Escape');
    assert.deepEqual(await answer(), { value: null });

    await ask('E2E pick');
    const id = await dialogWindow('E2E pick');
    await xdotool(screen, 'windowactivate', '--sync', id);
    await xdotool(screen, 'key', 'ctrl+l');
    await xdotool(screen, 'type', picked);
    await xdotool(screen, 'key', 'Return');
    assert.deepEqual(await answer(), { value: picked });
    await alive();
  });

  it('refuses deeply nested payloads instead of crashing', async () => {
    // Made as text: the page's own JSON.stringify refuses such depth.
    const answers = await app.eval('main', `
      const deep = '['.repeat(1000000) + ']'.repeat(1000000);
      const handler = window.webkit.messageHandlers.mirevan;
      const answer = (text) => handler.postMessage(text).then((reply) => {
        const parsed = JSON.parse(reply);
        return parsed.ok ? 'ok' : 'error ' + parsed.error;
      }, (error) => 'failed ' + String(error));
      // Within the 1 MiB the command takes, so that its depth is what is refused.
      const args = '{"label":"screen-osd","event":"x","payload":' + '['.repeat(300000) + ']'.repeat(300000) + '}';
      return [
        await answer('{"kind":"emit","event":"mirevan-deep","payload":' + deep + '}'),
        await answer(JSON.stringify({ kind: 'invoke', command: 'emit_surface_window_event', args })),
      ];`);
    assert.match(answers[0], /^error malformed bridge message: recursion limit exceeded \(more than 128 levels\)$/);
    assert.match(answers[1], /^error invalid args `label` for command `emit_surface_window_event`: invalid JSON arguments: recursion limit exceeded/);
    await alive();
  });

  it('reads large messages whole and in order, and refuses one past its command unread', async () => {
    const answers = await app.eval('main', `
      const handler = window.webkit.messageHandlers.mirevan;
      const answer = (text) => handler.postMessage(text).then((reply) => {
        const parsed = JSON.parse(reply);
        return parsed.ok ? 'ok' : 'error ' + parsed.error;
      }, (error) => 'failed ' + String(error));
      // Surrogate pairs and two-byte letters, one pair across the end of
      // each 1 Mi-unit slice the shell copies a large message in: the event
      // comes back exactly as sent, before the small one sent after it.
      const prefix = '{"kind":"emit","event":"mirevan-large","payload":"';
      const pad = (((1 - prefix.length) % 1024) + 1024) % 1024;
      const text = 'b'.repeat(pad) + ('é' + 'a'.repeat(1021) + '\u{1F600}').repeat(3000);
      const seen = [];
      await window.__MIREVAN__.event.listen('mirevan-large', (event) => seen.push(event.payload === text ? 'large intact' : 'large changed'));
      await window.__MIREVAN__.event.listen('mirevan-small', () => seen.push('small'));
      const sent = [
        answer(JSON.stringify({ kind: 'emit', event: 'mirevan-large', payload: text })),
        answer(JSON.stringify({ kind: 'emit', event: 'mirevan-small', payload: 1 })),
      ];
      const replies = await Promise.all(sent);
      for (let i = 0; i < 100 && seen.length < 2; i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
      // Past set_language's 64 KiB, as a page that skips the bridge
      // script's own check sends it; and 40 MiB of text that is not JSON.
      const refused = await answer(JSON.stringify({ kind: 'invoke', command: 'set_language', args: JSON.stringify({ language: 'a'.repeat(8 * 1024 * 1024) }) }));
      const garbage = await answer('x'.repeat(40 * 1024 * 1024));
      return { replies, seen, refused, garbage };`);
    assert.deepEqual(answers.replies, ['ok', 'ok']);
    assert.deepEqual(answers.seen, ['large intact', 'small']);
    assert.equal(answers.refused, 'error invalid args `language` for command `set_language`: the arguments are larger than 65536 bytes');
    assert.match(answers.garbage, /^error malformed bridge message: .*parse error at line 1, column 1/);
    await alive();
  });

  it('sends a large message in slices that arrive whole and in order, and refuses broken ones', async () => {
    const answers = await app.eval('main', `
      const handler = window.webkit.messageHandlers.mirevan;
      const answer = (promise) => promise.then((reply) => {
        const parsed = JSON.parse(reply);
        return parsed.ok ? 'ok' : 'error ' + parsed.error;
      }, (error) => 'failed ' + String(error));
      const bridge = window.__MIREVAN__;
      // Surrogate pairs across the ends of the 64 Ki-unit slices: the event
      // comes back exactly as sent, before the commands and events sent
      // after it, while a window request goes at once.
      const text = ('é' + 'a'.repeat(65533) + '\u{1F600}').repeat(40);
      const seen = [];
      await bridge.event.listen('mirevan-sliced', (event) => seen.push(event.payload === text ? 'large intact' : 'large changed'));
      await bridge.event.listen('mirevan-after', () => seen.push('after'));
      const sent = [
        bridge.event.emit('mirevan-sliced', text).then(() => 'ok'),
        bridge.core.invoke('get_config').then(() => { seen.push('command'); return 'ok'; }),
        bridge.event.emit('mirevan-after', 1).then(() => 'ok'),
        bridge.window.getCurrentWindow().setShape({}).then(() => { seen.push('shape'); return 'ok'; }),
      ];
      const replies = await Promise.all(sent);
      for (let i = 0; i < 100 && seen.length < 4; i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
      // A page that slices a message itself: past set_language's limit by
      // its declared length, not a message, a slice out of order, too long.
      const language = JSON.stringify({ kind: 'invoke', command: 'set_language', args: JSON.stringify({ language: 'a'.repeat(100 * 1024 * 1024) }) });
      return {
        replies,
        seen,
        declared: await answer(handler.postMessage([1, 0, language.length, language.slice(0, 65536)])),
        garbage: await answer(handler.postMessage([2, 0, 1 << 26, 'x'.repeat(65536)])),
        skipped: await answer(handler.postMessage([3, 0, 200000, '{"kind":"emit","event":"x","payload":"'])
          .then(() => handler.postMessage([3, 65536, 200000, 'a'.repeat(100)]))),
        long: await answer(handler.postMessage([4, 0, 1 << 20, '{"kind":' + 'a'.repeat(65536)])),
        shape: await answer(handler.postMessage([5, 'x', 10, 'abc'])),
      };`);
    assert.deepEqual(answers.replies, ['ok', 'ok', 'ok', 'ok']);
    assert.deepEqual(answers.seen, ['shape', 'large intact', 'command', 'after']);
    assert.equal(answers.declared, 'error invalid args `language` for command `set_language`: the arguments are larger than 65536 bytes');
    assert.equal(answers.garbage, 'error malformed bridge message: a sliced message must begin with its kind');
    assert.equal(answers.skipped, 'error malformed bridge message: a slice out of order');
    assert.match(answers.long, /^error malformed bridge message: a slice must be \[stream, at, length, text\] of at most 65536 characters$/);
    assert.match(answers.shape, /^error malformed bridge message: a slice must be/);
    await alive();
  });

  it('drops a sliced message its page left behind', async () => {
    await app.createWindow('slices', 'about.html');
    const ready = () => waitFor(async () => (await app.eval('slices', "return document.readyState === 'complete' && !!window.__MIREVAN__")), { what: 'the page' });
    await ready();
    const start = '{"kind":"emit","event":"x","payload":"';
    const post = (slice) => app.eval('slices', `return window.webkit.messageHandlers.mirevan.postMessage(${JSON.stringify(slice)}).then(JSON.parse)`);
    assert.deepEqual(await post([1, 0, 200000, start]), { ok: true, value: null });
    assert.deepEqual(await post([1, start.length, 200000, 'abc']), { ok: true, value: null });
    // The page replaces itself: what it was sending is gone.
    await app.eval('slices', "location.replace(location.pathname + '?again'); return true;").catch(() => null);
    await waitFor(async () => (await app.eval('slices', 'return location.search')) === '?again', { what: 'the new page' });
    await ready();
    assert.deepEqual(await post([1, start.length + 3, 200000, 'abc']), { ok: false, error: 'malformed bridge message: a slice out of order' });
    await alive();
  });

  it('opens an external link for a click of the user but not for a script', async () => {
    await app.createWindow('links', 'about.html');
    await waitFor(async () => (await app.eval('links', "return document.readyState === 'complete' && !!window.__MIREVAN__")), { what: 'the extra page' });
    const xid = await app.xid('links');
    const frame = await waitFor(async () => { const g = await geometry(screen, xid); return g.mapped && g; }, { what: 'the extra window' });
    // A link over the whole window, and links that a timer clicks.
    await app.eval('links', `
      const link = document.createElement('a');
      link.href = 'https://example.invalid/clicked';
      link.textContent = 'link';
      link.style.cssText = 'position:fixed;inset:0;z-index:99999;display:block;background:#fff';
      document.body.appendChild(link);
      // Script run from the test socket counts as a user gesture, and so do
      // short timers set from it: these clicks come well after it.
      const scripted = document.createElement('a');
      scripted.href = 'https://example.invalid/scripted';
      const mail = document.createElement('a');
      mail.href = 'mailto:someone@example.invalid';
      setTimeout(() => { scripted.click(); mail.click(); window.__e2eScriptedClicks = true; }, 1500);
      return null;`);
    await waitFor(() => app.eval('links', 'return window.__e2eScriptedClicks === true'), { what: 'the scripted clicks' });
    await xdotool(screen, 'mousemove', frame.x + frame.width / 2, frame.y + frame.height / 2);
    await xdotool(screen, 'click', 1);
    // The scripted clicks came first; only the user's click opened anything.
    await waitFor(() => existsSync(browser.opened) && readFileSync(browser.opened, 'utf8').includes('clicked'), { what: 'the clicked link to open' });
    assert.deepEqual(readFileSync(browser.opened, 'utf8').trim().split('\n'), ['https://example.invalid/clicked']);
    await alive();
  });
});
