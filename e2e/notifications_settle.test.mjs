// A long feed and the feed address in the real program, against a loopback
// feed server: a feed of 400 items, more than the 200 the cache keeps, is
// fetched by the pages again and again and keeps the same items and read
// marks each time; the address dialog refuses an address the feed requests
// would refuse, says why and stores nothing. The program starts from a
// config.yaml holding UTF-16 surrogate escapes, which must not cost it its
// settings.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { geometry, RESTING_PET_CONFIG, screenshot, sleep, startApp, startDisplay, stopSession, waitFor, xdotool } from './harness.mjs';

// 400 items of one priority, their ids out of the feed's order.
const FEED = {
  schemaVersion: 1,
  items: Array.from({ length: 400 }, (_, i) => ({ id: `n${1000 + ((i * 7) % 400)}`, title: { 'en-US': `Item ${i}` } })),
};

// The resting pet's settings, in English, with a surrogate pair and a lone
// half in double-quoted values.
const CONFIG = RESTING_PET_CONFIG.replace('version: 11\n', 'version: 11\npreferences:\n  language: "en\\u002dUS"\nnote: "\\ud83d\\ude00 and \\ud83d alone"\n');

function startFeedServer(feed) {
  const server = { feed, feedRequests: 0 };
  const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
  server.http = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/notifications/feed.json') {
      server.feedRequests += 1;
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(server.feed));
    } else if (url.pathname === '/notifications/changes') {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ sequence: 1, changed: false, retryAfterMs: 60000 }));
    } else {
      res.writeHead(404, cors);
      res.end();
    }
  });
  return new Promise((done) => server.http.listen(0, '127.0.0.1', () => {
    server.url = `http://127.0.0.1:${server.http.address().port}/notifications/feed.json`;
    server.close = () => server.http.close();
    done(server);
  }));
}

const NOTIFICATIONS = 'mirevan-notifications';

describe('a long feed and the feed address', () => {
  let screen;
  let app;
  let server;
  const shots = [];

  const view = async () => (await app.invoke('get_notifications')).value;
  const cacheFile = () => JSON.parse(readFileSync(join(app.home, 'app.mirevan.pet', 'notifications-cache.json'), 'utf8'));
  async function clickElement(selector, clicks = 1) {
    const rect = await waitFor(() => app.eval(NOTIFICATIONS, `const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
      return r && r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null`), { what: selector });
    const frame = await geometry(screen, await app.xid(NOTIFICATIONS));
    await xdotool(screen, 'mousemove', Math.round(frame.x + rect.x), Math.round(frame.y + rect.y), 'click', '--repeat', String(clicks), '--delay', '150', '1');
  }

  before(async () => {
    server = await startFeedServer(FEED);
    screen = await startDisplay({ compositor: false });
    app = await startApp(screen, { config: CONFIG, feedUrl: server.url });
  });

  after(async () => {
    await stopSession({ screen, app });
    server?.close();
    if (shots.length) console.log(`screenshots: ${shots.join(' ')}`);
  });

  it('starts with the settings of a config.yaml holding surrogate escapes', async () => {
    const config = await app.invoke('get_config');
    assert.equal(config.ok, true, config.error);
    assert.equal(config.value.preferences.language, 'en-US');
    assert.equal(config.value.behavior.pause_min_ms, 600000);
    const set = await app.invoke('set_liveliness', { liveliness: 0.3 });
    assert.equal(set.ok, true, set.error);
    assert.match(readFileSync(join(app.home, 'app.mirevan.pet', 'config.yaml'), 'utf8'), /liveliness: 0\.3\n/);
  });

  it('keeps the same 200 items and their read marks on every refresh of a 400-item feed', async () => {
    const first = await waitFor(async () => {
      const current = await view();
      return current.items.length === 200 && current;
    }, { what: 'the feed handed in at start' });
    const keys = first.items.map((item) => item.key).sort();
    const marked = [first.items[0].key, first.items[150].key];
    for (const key of marked) assert.equal((await app.invoke('mark_notification_read', { key })).ok, true);

    await app.trayClick('tray-notifications');
    await waitFor(async () => (await app.windows()).find((w) => w.label === NOTIFICATIONS)?.visible, { what: 'the inbox' });
    for (let refresh = 1; refresh <= 3; refresh += 1) {
      const before = (await view()).lastFetchAt;
      const requests = server.feedRequests;
      await waitFor(() => app.eval(NOTIFICATIONS, `return !document.querySelector('[data-testid="notifications-refresh"]')?.disabled`), { what: 'the refresh button' });
      await clickElement('[data-testid="notifications-refresh"]');
      const again = await waitFor(async () => {
        const current = await view();
        return server.feedRequests > requests && current.lastFetchAt !== before && current;
      }, { what: `refresh ${refresh}` });
      assert.deepEqual(again.items.map((item) => item.key).sort(), keys, `refresh ${refresh} kept other items`);
      assert.deepEqual(cacheFile().readKeys, marked, `refresh ${refresh} lost the read marks`);
      assert.equal(again.unreadCount, 198);
      // The tray counts up to 99.
      assert.equal((await app.tray())['tray-notifications'], 'Notifications (99)');
    }
  });

  it('refuses a feed address the feed requests would refuse, says why and stores nothing', async () => {
    await clickElement('h1', 5);
    await waitFor(() => app.eval(NOTIFICATIONS, `return document.activeElement?.matches('[data-feed-url]') ?? false`), { what: 'the focused address field' });
    // What is typed replaces the address in force.
    await xdotool(screen, 'type', '--delay', '20', 'http://192.168.1.20:17865/notifications/feed.json');
    await xdotool(screen, 'key', 'Return');
    const error = await waitFor(() => app.eval(NOTIFICATIONS, `return document.querySelector('[data-feed-error]')?.textContent ?? null`), { what: 'the refusal' });
    assert.equal(error, 'http:// works only for this computer (localhost or 127.0.0.1). Use https:// for other hosts.');
    assert.equal(await app.eval(NOTIFICATIONS, `return document.querySelector('[data-feed-url]').value`), 'http://192.168.1.20:17865/notifications/feed.json');
    const example = await app.eval(NOTIFICATIONS, `return document.querySelector('[data-feed-url]').placeholder`);
    assert.match(example, /^https:\/\//);
    await sleep(300);
    shots.push((await screenshot(screen, '/tmp/notisettle-dialog.png')).path);
    assert.equal(cacheFile().feedUrlOverride, server.url);
    assert.equal((await view()).items.length, 200);
  });
});
