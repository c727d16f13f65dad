// The notifications in the pages of the real program, against a loopback
// feed server written for the test (feed, event stream, change poll): the
// inbox opened from the tray lists the feed with its unread count, a pushed
// change is fetched 900 ms later, a read mark relabels the tray, a resting
// pet announces an unread item and its bubble opens the inbox, and a failing
// server is backed off.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { geometry, repoRoot, RESTING_PET_CONFIG, screenshot, sleep, startApp, startDisplay, stopSession, waitFor, xdotool } from './harness.mjs';

// A pet that stands still and rests in short rests, chattering at each one
// (so an unread item is announced soon), in English.
const CHATTY_RESTING_PET = RESTING_PET_CONFIG
  .replace('version: 11\n', 'version: 11\npreferences:\n  language: en-US\n')
  .replace('pause_min_ms: 600000', 'pause_min_ms: 1500')
  .replace('free_rest_chatter_probability: 0\n', 'free_rest_chatter_probability: 1\n  free_rest_chatter_min_gap_ms: 1\n  free_rest_chatter_jitter_ms: 0\n');

// The feed server: every request is recorded with its arrival time; the
// event stream says hello on connect and sends what `push` gives it.
function startFeedServer(feed) {
  const server = {
    feed,
    feedStatus: 200,
    requests: [],
    streams: new Set(),
    sequence: 1,
    push(event) {
      server.sequence += 1;
      const at = Date.now();
      for (const stream of server.streams) stream.write(`event: ${event}\ndata: ${JSON.stringify({ sequence: server.sequence })}\n\n`);
      return at;
    },
    feedRequests: (since = 0) => server.requests.filter((r) => r.path === '/notifications/feed.json' && r.at >= since),
  };
  const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
  server.http = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    server.requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), origin: req.headers.origin, at: Date.now() });
    if (url.pathname === '/notifications/feed.json') {
      res.writeHead(server.feedStatus, { ...cors, 'Content-Type': 'application/json' });
      res.end(server.feedStatus === 200 ? JSON.stringify(server.feed) : '{"error":"down"}');
    } else if (url.pathname === '/notifications/events') {
      res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream' });
      res.write(`event: hello\ndata: ${JSON.stringify({ sequence: server.sequence })}\n\n`);
      server.streams.add(res);
      req.on('close', () => server.streams.delete(res));
    } else if (url.pathname === '/notifications/changes') {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ sequence: server.sequence, changed: false, retryAfterMs: 60000 }));
    } else {
      res.writeHead(404, cors);
      res.end();
    }
  });
  return new Promise((done) => server.http.listen(0, '127.0.0.1', () => {
    server.url = `http://127.0.0.1:${server.http.address().port}/notifications/feed.json`;
    server.close = () => {
      for (const stream of server.streams) stream.destroy();
      server.http.close();
    };
    done(server);
  }));
}

const NOTIFICATIONS = 'mirevan-notifications';

describe('notifications in the pages', () => {
  let screen;
  let app;
  let server;
  const shots = [];

  const visible = async (label) => (await app.windows()).find((w) => w.label === label)?.visible ?? false;
  const view = async () => (await app.invoke('get_notifications')).value;
  const inbox = () => app.eval(NOTIFICATIONS, `return {
    keys: [...document.querySelectorAll('[data-item-key]')].map((card) => [card.dataset.itemKey, card.dataset.read]),
    unreadFilter: document.querySelector('[data-filter="unread"]')?.textContent,
    error: document.querySelector('[data-testid="notifications-error"]')?.textContent ?? null,
    push: document.querySelector('[data-testid="notifications-push"]')?.textContent,
  }`);
  // Clicks the middle of an element of a page, with the real pointer, once
  // it has come to rest: a card still gliding to its place (an item arrived
  // above it) is drawn away from where it is laid out.
  async function clickElement(label, selector) {
    await waitFor(() => app.eval(label, `const element = document.querySelector(${JSON.stringify(selector)});
      return element !== null && element.getAnimations().every((animation) => animation.playState !== 'running')`), { what: `${selector} at rest` });
    const rect = await app.eval(label, `const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
      return r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null`);
    assert.ok(rect, `no ${selector} in ${label}`);
    const frame = await geometry(screen, await app.xid(label));
    await xdotool(screen, 'mousemove', Math.round(frame.x + rect.x), Math.round(frame.y + rect.y), 'click', 1);
  }

  before(async () => {
    const feed = JSON.parse(readFileSync(join(repoRoot, 'tests', 'fixtures', 'notifications', 'feed.json'), 'utf8'));
    server = await startFeedServer(feed);
    screen = await startDisplay({ compositor: false });
    app = await startApp(screen, { config: CHATTY_RESTING_PET, feedUrl: server.url });
  });

  after(async () => {
    await stopSession({ screen, app });
    server?.close();
    if (shots.length) console.log(`screenshots: ${shots.join(' ')}`);
  });

  // First, while no window of the program is open: the pet chatters at
  // every rest whatever is shown, and an announcement made while the inbox
  // is open starts the next one's cooldown of minutes.
  it('announces an unread item in the resting pet\'s bubble, whose click opens the inbox', async () => {
    const text = await waitFor(async () => {
      const said = await app.eval('main', "return document.getElementById('pal-say-text')?.textContent ?? ''");
      return said.startsWith('📬 New notification') && said;
    }, { timeout: 90000, interval: 200, what: 'a notification bubble' });
    assert.match(text, /Update now|Pushed news|Tip/);
    shots.push((await screenshot(screen, '/tmp/notipages-bubble.png')).path);
    await clickElement('main', '#pal-say');
    await waitFor(() => visible(NOTIFICATIONS), { what: 'the inbox opened from the bubble' });
    // Opening the inbox leaves the item unread.
    assert.equal((await view()).unreadCount, 3);
    await app.invoke('hide_notifications_window');
    await waitFor(async () => !(await visible(NOTIFICATIONS)), { what: 'the inbox to hide' });
  });

  it('lists the feed in the inbox that the tray opens, with the unread count on the filter and the tray', async () => {
    await waitFor(async () => (await view()).items.length === 3, { what: 'the feed handed in at start' });
    const [first] = server.feedRequests();
    assert.equal(first.origin, 'app://localhost');
    assert.deepEqual(first.query, { platform: 'linux', locale: 'en-US', channel: 'stable' });
    assert.ok(server.streams.size >= 1, 'the pages keep the event stream open');

    await app.trayClick('tray-notifications');
    await waitFor(() => visible(NOTIFICATIONS), { what: 'the notifications window' });
    const shown = await waitFor(async () => {
      const state = await inbox();
      return state.keys.length === 3 && state;
    }, { what: 'the inbox cards' });
    assert.deepEqual(shown.keys, [['security-fix@2', 'false'], ['welcome', 'false'], ['tip', 'false']]);
    assert.equal(shown.unreadFilter, 'Unread (3)');
    assert.equal(shown.error, null);
    assert.equal((await app.tray())['tray-notifications'], 'Notifications (3)');
    assert.equal(await app.eval(NOTIFICATIONS, 'return document.title'), 'Mirevan Notifications');
    await sleep(400);
    shots.push((await screenshot(screen, '/tmp/notipages-inbox.png')).path);
  });

  it('fetches the feed 900 ms after a pushed feed-updated and shows the new item', async () => {
    await waitFor(async () => (await inbox()).push === 'Push live', { what: 'the live push status' });
    server.feed = { ...server.feed, items: [...server.feed.items, { id: 'pushed', priority: 'high', title: { 'en-US': 'Pushed news' } }] };
    const pushedAt = server.push('feed-updated');
    await waitFor(async () => (await inbox()).keys.some(([key]) => key === 'pushed'), { what: 'the pushed item in the inbox' });
    const delays = server.feedRequests(pushedAt).map((request) => request.at - pushedAt);
    assert.ok(delays.length >= 1 && delays.length <= 2, `one fetch per page: ${delays}`);
    for (const delay of delays) assert.ok(delay >= 850 && delay < 2500, `fetched ${delay} ms after the push`);
    // The status line follows the list in a render of its own.
    const status = await waitFor(async () => {
      const { push } = await inbox();
      return push !== 'Push syncing' && push;
    }, { what: 'the push status after the sync' });
    assert.match(status, /^Push synced: \d\d\/\d\d, \d\d:\d\d( [AP]M)?$/);
    assert.equal((await app.tray())['tray-notifications'], 'Notifications (4)');
  });

  it('marks an item read on a click of its card and relabels the tray', async () => {
    await clickElement(NOTIFICATIONS, '[data-item-key="welcome"]');
    await waitFor(async () => (await app.tray())['tray-notifications'] === 'Notifications (3)', { what: 'the relabelled tray' });
    const state = await inbox();
    assert.deepEqual(state.keys.find(([key]) => key === 'welcome'), ['welcome', 'true']);
    assert.equal(state.unreadFilter, 'Unread (3)');
    assert.equal((await view()).unreadCount, 3);
  });

  it('records a failing feed server and backs off instead of retrying', async () => {
    server.feedStatus = 500;
    const pushedAt = server.push('feed-updated');
    const failed = await waitFor(async () => {
      const current = await view();
      return current.lastError === 'HTTP 500' && current;
    }, { what: 'the recorded failure' });
    assert.ok(failed.nextFetchAfter - Date.now() > 4 * 60000, `next fetch only after the back-off: ${failed.nextFetchAfter - Date.now()} ms`);
    await waitFor(async () => (await inbox()).error === 'Sync failed: HTTP 500', { what: 'the error banner' });
    const fetches = server.feedRequests(pushedAt).length;
    await sleep(5000);
    assert.equal(server.feedRequests(pushedAt).length, fetches, 'no retry within the back-off');
    // The items stay as they were.
    assert.equal((await view()).items.length, 4);
    shots.push((await screenshot(screen, '/tmp/notipages-failed.png')).path);
  });
});
