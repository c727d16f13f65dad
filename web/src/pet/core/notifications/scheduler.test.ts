import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNativeInvoke } from '../../../shared/bridgeTestSupport';
import { FakeEventStream, globalTimers } from '../../../shared/notificationsFeedTestSupport';
import { NotificationsScheduler, type SchedulerDeps } from './scheduler';

const FEED = 'http://127.0.0.1:8080/notifications/feed.json';
const EVENTS = 'http://127.0.0.1:8080/notifications/events';

function harness(view: Record<string, unknown> = {}) {
  let current: Record<string, unknown> = { feedUrl: FEED, eventsUrl: EVENTS, nextFetchAfter: null, items: [], ...view };
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  const requests: string[] = [];
  const streams: FakeEventStream[] = [];
  const remembered: unknown[] = [];
  let feedStatus = 200;
  const deps: SchedulerDeps = {
    invoke: fakeNativeInvoke(async (command, args) => {
      calls.push({ command, args });
      if (command === 'record_notifications_refresh_failure') current = { ...current, lastError: args?.error, nextFetchAfter: Date.now() + 300000 };
      if (command === 'ingest_notifications_feed') current = { ...current, nextFetchAfter: Date.now() + 3 * 86400000 };
      return current;
    }),
    fetch: async (url) => {
      requests.push(url);
      const path = new URL(url).pathname;
      if (path.endsWith('/changes')) return { status: 200, json: async () => ({ changed: false, retryAfterMs: 60000 }) };
      return { status: feedStatus, json: async () => ({ items: [] }) };
    },
    eventSource: (url) => {
      const stream = new FakeEventStream(url);
      streams.push(stream);
      return stream;
    },
    timers: globalTimers,
    wallNow: () => Date.now(),
    platform: 'linux',
    locale: () => 'zh-CN',
    channel: 'stable',
    remember: (v) => remembered.push(v),
    log: () => undefined,
  };
  const scheduler = new NotificationsScheduler(deps);
  return {
    scheduler,
    calls,
    streams,
    remembered,
    feedRequests: () => requests.filter((url) => new URL(url).pathname.endsWith('/feed.json')),
    pollRequests: () => requests.filter((url) => new URL(url).pathname.endsWith('/changes')),
    setView: (next: Record<string, unknown>) => {
      current = { ...current, ...next };
    },
    failFeed: (status: number) => {
      feedStatus = status;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-06-01T12:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('pet notification schedule', () => {
  it('makes the first timed refresh 30 s after start, with the context query, then follows nextFetchAfter (held to 24 h)', async () => {
    const h = harness();
    h.scheduler.start();
    await vi.advanceTimersByTimeAsync(29999);
    expect(h.feedRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.feedRequests()).toHaveLength(1);
    expect(Object.fromEntries(new URL(h.feedRequests()[0]).searchParams)).toEqual({ platform: 'linux', locale: 'zh-CN', channel: 'stable' });
    // The accepted feed asks for 3 days; the next timed refresh comes after 24 h.
    await vi.advanceTimersByTimeAsync(86400000 - 1);
    expect(h.feedRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.filter((call) => call.command === 'get_notifications').length).toBeGreaterThan(1);
  });

  it('a timed refresh while nextFetchAfter lies ahead fetches nothing and waits at least 30 s; a push fetches anyway', async () => {
    const h = harness({ nextFetchAfter: Date.now() + 10000 });
    await h.scheduler.refresh('timer');
    expect(h.feedRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(29999);
    expect(h.feedRequests()).toHaveLength(0);
    await h.scheduler.refresh('push');
    expect(h.feedRequests()).toHaveLength(1);
  });

  it('records a failed fetch and lets the back-off set the next timed refresh', async () => {
    const h = harness();
    h.failFeed(404);
    await h.scheduler.refresh('timer');
    expect(h.calls.find((call) => call.command === 'record_notifications_refresh_failure')?.args).toEqual({ error: 'HTTP 404' });
    await vi.advanceTimersByTimeAsync(299999);
    expect(h.feedRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.feedRequests()).toHaveLength(2);
  });

  it('queues one more refresh while one runs, "push" winning', async () => {
    const h = harness();
    const first = h.scheduler.refresh('timer');
    void h.scheduler.refresh('push');
    void h.scheduler.refresh('timer');
    await first;
    expect(h.feedRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(900);
    expect(h.feedRequests()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.feedRequests()).toHaveLength(2);
  });

  it('debounces pushed changes, polls without a hello, and fetches at most once per 15 s while the stream fails', async () => {
    const h = harness();
    await h.scheduler.connectEvents();
    const [stream] = h.streams;
    expect(stream.url).toBe(EVENTS);
    await vi.advanceTimersByTimeAsync(5999);
    expect(h.pollRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2);
    expect(h.pollRequests()).toHaveLength(1);
    stream.fire('hello', '{"sequence":2}');
    stream.fire('feed-updated', '{"sequence":3}');
    await vi.advanceTimersByTimeAsync(500);
    stream.fire('feed-updated', '{"sequence":4}');
    await vi.advanceTimersByTimeAsync(899);
    expect(h.feedRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.feedRequests()).toHaveLength(1);
    for (let i = 0; i < 6; i++) {
      h.streams.at(-1)?.fire('error');
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(h.feedRequests()).toHaveLength(3);
  });

  it('opens a failing stream again later each time, and starts over after a hello', async () => {
    const h = harness();
    await h.scheduler.connectEvents();
    // Errors in a row: the failed stream is closed and a new one opened after
    // 3, 6 and 12 s.
    for (const delay of [3000, 6000, 12000]) {
      const failed = h.streams.at(-1)!;
      failed.fire('error');
      expect(failed.closed).toBe(true);
      const count = h.streams.length;
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(h.streams).toHaveLength(count);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.streams).toHaveLength(count + 1);
      expect(h.streams.at(-1)?.url).toBe(EVENTS);
    }
    h.streams.at(-1)!.fire('hello', '{"sequence":1}');
    h.streams.at(-1)!.fire('error');
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.streams).toHaveLength(5);
    // A changed address drops the pending attempt and connects at once.
    h.streams.at(-1)!.fire('error');
    h.setView({ eventsUrl: 'http://127.0.0.1:8081/notifications/events' });
    h.scheduler.handleChanged({ feedUrl: FEED, eventsUrl: 'http://127.0.0.1:8081/notifications/events' });
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.streams.map((stream) => stream.url).slice(5)).toEqual(['http://127.0.0.1:8081/notifications/events']);
  });

  it('reconnects and fetches at once when a changed view carries another events address', async () => {
    const h = harness();
    await h.scheduler.connectEvents();
    h.scheduler.handleChanged({ feedUrl: FEED, eventsUrl: EVENTS, items: [{ key: 'a' }] });
    expect(h.streams).toHaveLength(1);
    const moved = { feedUrl: 'http://127.0.0.1:9000/beta/feed.json', eventsUrl: 'http://127.0.0.1:9000/beta/events', items: [] };
    h.setView(moved);
    h.scheduler.handleChanged(moved);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.streams[0].closed).toBe(true);
    expect(h.streams[1].url).toBe('http://127.0.0.1:9000/beta/events');
    expect(h.feedRequests()).toEqual([expect.stringMatching(/^http:\/\/127\.0\.0\.1:9000\/beta\/feed\.json\?/)]);
    expect(h.remembered.at(-1)).toMatchObject({ feedUrl: moved.feedUrl });
  });
});

describe('the fetch at boot', () => {
  it('fetches at once whatever the not-before time, keeps the answer, and leaves the first timed refresh at 30 s', async () => {
    const h = harness({ nextFetchAfter: Date.now() + 3600000 });
    h.scheduler.start();
    await h.scheduler.fetchAtBoot();
    expect(h.feedRequests()).toHaveLength(1);
    expect(Object.fromEntries(new URL(h.feedRequests()[0]).searchParams)).toEqual({ platform: 'linux', locale: 'zh-CN', channel: 'stable' });
    expect(h.calls.find((call) => call.command === 'ingest_notifications_feed')?.args).toEqual({ feed: { items: [] } });
    // The fake ingest asks for 3 days.
    expect(h.remembered.at(-1)).toMatchObject({ nextFetchAfter: Date.now() + 3 * 86400000 });
    // The cache's wait is over by the first timed refresh, which still comes 30 s after start.
    h.setView({ nextFetchAfter: null });
    await vi.advanceTimersByTimeAsync(29999);
    expect(h.feedRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.feedRequests()).toHaveLength(2);
  });

  it('records a failed fetch and keeps the failure view; without a feed address it fetches nothing', async () => {
    const h = harness();
    h.failFeed(503);
    await h.scheduler.fetchAtBoot();
    expect(h.calls.find((call) => call.command === 'record_notifications_refresh_failure')?.args).toEqual({ error: 'HTTP 503' });
    expect(h.remembered.at(-1)).toMatchObject({ lastError: 'HTTP 503' });

    const none = harness({ feedUrl: '' });
    await none.scheduler.fetchAtBoot();
    expect(none.feedRequests()).toHaveLength(0);
    expect(none.calls.map((call) => call.command)).toEqual(['get_notifications']);
  });
});
