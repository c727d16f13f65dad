import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventStream, globalTimers } from '../../shared/notificationsFeedTestSupport';
import { NotificationsFetcher, type FetcherDeps } from './fetcher';

const FEED = 'http://127.0.0.1:8080/notifications/feed.json';
const EVENTS = 'http://127.0.0.1:8080/notifications/events';
const CHANGES = 'http://127.0.0.1:8080/notifications/changes';
const VIEW = { feedUrl: FEED, eventsUrl: EVENTS, items: [] };

interface Answer {
  status?: number;
  body?: unknown;
  // Never answers (until aborted).
  hang?: boolean;
  fail?: string;
}

function harness(options: { eventSource?: boolean } = {}) {
  const requests: { url: string; init: RequestInit }[] = [];
  const answers: Record<string, Answer[]> = { feed: [], changes: [] };
  const streams: FakeEventStream[] = [];
  const views: unknown[] = [];
  const logs: string[] = [];
  const commands = {
    getNotifications: vi.fn(async () => VIEW as unknown),
    ingestNotificationsFeed: vi.fn(async (feed: unknown) => ({ ...VIEW, ingested: feed }) as unknown),
    recordNotificationsRefreshFailure: vi.fn(async (error: string) => ({ ...VIEW, lastError: error }) as unknown),
  };
  const deps: FetcherDeps = {
    commands,
    fetch: (url, init) => {
      requests.push({ url, init: init as RequestInit });
      const kind = new URL(url).pathname.endsWith('/changes') ? 'changes' : 'feed';
      const answer = answers[kind].shift() ?? { body: kind === 'feed' ? { items: [] } : { changed: false, retryAfterMs: 60000 } };
      if (answer.fail) return Promise.reject(new TypeError(answer.fail));
      if (answer.hang) {
        return new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }
      return Promise.resolve({ status: answer.status ?? 200, json: async () => answer.body });
    },
    eventSource:
      options.eventSource === false
        ? null
        : (url) => {
            const stream = new FakeEventStream(url);
            streams.push(stream);
            return stream;
          },
    timers: globalTimers,
    now: () => Date.now(),
    platform: 'linux',
    locale: () => 'en-US',
    channel: 'stable',
    onView: (view) => views.push(view),
    log: (message) => logs.push(message),
  };
  const fetcher = new NotificationsFetcher(deps);
  const feedRequests = () => requests.filter((request) => new URL(request.url).pathname.endsWith('/feed.json'));
  const pollRequests = () => requests.filter((request) => new URL(request.url).pathname.endsWith('/changes'));
  return { fetcher, commands, requests, answers, streams, views, logs, feedRequests, pollRequests };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T08:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('feed refresh', () => {
  it('asks for the feed with the context query and hands it in', async () => {
    const h = harness();
    await h.fetcher.refresh({ feedUrl: `${FEED}?platform=x&keep=1`, eventsUrl: EVENTS });
    const [request] = h.feedRequests();
    const url = new URL(request.url);
    expect(Object.fromEntries(url.searchParams)).toEqual({ platform: 'linux', keep: '1', locale: 'en-US', channel: 'stable' });
    expect(request.init.cache).toBe('no-store');
    expect(request.init.headers).toEqual({ Accept: 'application/json' });
    expect(h.commands.ingestNotificationsFeed).toHaveBeenCalledWith({ items: [] });
    expect(h.views).toHaveLength(1);
    expect(h.fetcher.getSnapshot().refreshing).toBe(false);
  });

  it.each([
    ['a 404 answer', { status: 404 }, 'HTTP 404'],
    ['a network failure', { fail: 'Load failed' }, 'Load failed'],
  ])('records %s as a refresh failure', async (_, answer, text) => {
    const h = harness();
    h.answers.feed.push(answer);
    await h.fetcher.refresh(VIEW);
    expect(h.commands.ingestNotificationsFeed).not.toHaveBeenCalled();
    expect(h.commands.recordNotificationsRefreshFailure).toHaveBeenCalledWith(text);
    expect(h.views).toEqual([{ ...VIEW, lastError: text }]);
  });

  it('records the error text of a feed the native side rejects', async () => {
    const h = harness();
    h.commands.ingestNotificationsFeed.mockRejectedValueOnce('unsupported notifications schemaVersion 7');
    await h.fetcher.refresh(VIEW);
    expect(h.commands.recordNotificationsRefreshFailure).toHaveBeenCalledWith('unsupported notifications schemaVersion 7');
  });

  it('fetches nothing and records nothing for an empty feed address', async () => {
    const h = harness();
    await h.fetcher.refresh({ feedUrl: '', eventsUrl: '' });
    expect(h.requests).toEqual([]);
    expect(h.commands.recordNotificationsRefreshFailure).not.toHaveBeenCalled();
  });

  it('gives up a feed request after its time limit and records the time-out', async () => {
    const h = harness();
    h.answers.feed.push({ hang: true });
    const done = h.fetcher.refresh(VIEW);
    expect(h.fetcher.getSnapshot().refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    await done;
    expect(h.commands.recordNotificationsRefreshFailure).toHaveBeenCalledWith('request timed out after 20000 ms');
    expect(h.fetcher.getSnapshot().refreshing).toBe(false);
  });
});

describe('push stream', () => {
  it('debounces feed-updated events: one refresh 900 ms after the last', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    const [stream] = h.streams;
    expect(stream.url).toBe(EVENTS);
    stream.fire('hello', '{"sequence":4}');
    expect(h.fetcher.getSnapshot().pushStatus).toBe('live');
    for (let i = 0; i < 3; i++) {
      stream.fire('feed-updated', JSON.stringify({ sequence: 5 + i }));
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(h.feedRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(399);
    expect(h.feedRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.feedRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.feedRequests()).toHaveLength(1);
    expect(h.fetcher.getSnapshot()).toEqual({ refreshing: false, pushStatus: 'live', lastPushRefreshAt: Date.now() - 5000 });
  });

  it('starts the change poll when no hello comes within 6 s and stops it on a later hello', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    await vi.advanceTimersByTimeAsync(5999);
    expect(h.pollRequests()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pollRequests()).toHaveLength(1);
    expect(h.fetcher.polling).toBe(true);
    h.streams[0].fire('hello', '{"sequence":1}');
    expect(h.fetcher.polling).toBe(false);
    // The running poll's answer (retry after 60 s) schedules nothing more.
    await vi.advanceTimersByTimeAsync(120000);
    expect(h.pollRequests()).toHaveLength(1);
  });

  it('takes a change announced before any hello as a live stream: no poll starts', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    h.streams[0].fire('feed-updated', '{"sequence":1}');
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.pollRequests()).toHaveLength(0);
    expect(h.fetcher.polling).toBe(false);
  });

  it('after a stream error shows fallback and refreshes 15 s later even while the stream stays down', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    h.streams[0].fire('hello', '{}');
    h.streams[0].fire('error');
    expect(h.fetcher.getSnapshot().pushStatus).toBe('fallback');
    expect(h.logs).toContain('Notifications event stream reconnecting:');
    // A second error keeps the pending refresh.
    await vi.advanceTimersByTimeAsync(10000);
    h.streams.at(-1)!.fire('error');
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.feedRequests()).toHaveLength(1);
    await vi.runOnlyPendingTimersAsync();
    expect(h.fetcher.getSnapshot().pushStatus).toBe('live');
    expect(h.fetcher.getSnapshot().lastPushRefreshAt).not.toBeNull();
  });

  it('opens a failing stream again later each time while the poll goes on, and starts over after a hello', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    h.streams[0].fire('error');
    expect(h.streams[0].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.streams).toHaveLength(2);
    h.streams[1].fire('error');
    await vi.advanceTimersByTimeAsync(5999);
    expect(h.streams).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.streams).toHaveLength(3);
    // 15 s after the last error without a hello the poll runs.
    expect(h.fetcher.polling).toBe(false);
    await vi.advanceTimersByTimeAsync(9000);
    expect(h.fetcher.polling).toBe(true);
    h.streams[2].fire('hello', '{}');
    expect(h.fetcher.polling).toBe(false);
    h.streams[2].fire('error');
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.streams.map((stream) => stream.url)).toEqual([EVENTS, EVENTS, EVENTS, EVENTS]);
  });

  it('opens a new stream on a new address and ignores the old one', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    h.fetcher.followView({ ...VIEW, items: [1] });
    expect(h.streams).toHaveLength(1);
    h.fetcher.followView({ feedUrl: 'http://127.0.0.1:9000/beta/feed.json', eventsUrl: '' });
    expect(h.streams[0].closed).toBe(true);
    expect(h.streams[1].url).toBe('http://127.0.0.1:9000/beta/events');
    h.streams[0].fire('feed-updated', '{}');
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.feedRequests()).toHaveLength(0);
  });

  it('without an events address or stream support polls instead; with no address at all does nothing', async () => {
    const noStream = harness({ eventSource: false });
    noStream.fetcher.followView(VIEW);
    await vi.advanceTimersByTimeAsync(0);
    expect(noStream.pollRequests().map((request) => new URL(request.url).pathname)).toEqual(['/notifications/changes']);

    const odd = harness();
    odd.fetcher.followView({ feedUrl: 'http://127.0.0.1:8080/data/items.json', eventsUrl: '' });
    await vi.advanceTimersByTimeAsync(60000);
    expect(odd.streams).toHaveLength(0);
    expect(odd.requests).toHaveLength(0);
  });
});

describe('change poll', () => {
  // Poll fallback from the start (no stream support), with the answers given.
  async function polling(answers: { status?: number; body?: unknown }[]) {
    const h = harness({ eventSource: false });
    h.answers.changes.push(...answers);
    h.fetcher.followView(VIEW);
    await vi.advanceTimersByTimeAsync(0);
    return h;
  }

  it.each([
    ['retryAfterMs 0 (held to the shortest pause)', { changed: false, retryAfterMs: 0 }, 250],
    ['a negative retryAfterMs', { changed: false, retryAfterMs: -50 }, 250],
    ['no retryAfterMs', { changed: false }, 250],
    ['retryAfterMs 5000', { changed: false, retryAfterMs: 5000 }, 5000],
  ])('after %s polls again %i ms later', async (_, body, delay) => {
    const h = await polling([{ body }]);
    expect(h.pollRequests()).toHaveLength(1);
    expect(h.fetcher.getSnapshot().pushStatus).toBe('live');
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(h.pollRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pollRequests()).toHaveLength(2);
  });

  it('a change refreshes at once and polls again 1 s after the refresh ends', async () => {
    const h = await polling([{ body: { changed: true, sequence: 9 } }]);
    expect(h.feedRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.pollRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pollRequests()).toHaveLength(2);
    expect(new URL(h.pollRequests()[1].url).searchParams.get('since')).toBe('9');
  });

  it('sends timeoutMs and keeps the last good sequence', async () => {
    const h = await polling([
      { body: { changed: false, sequence: 3, retryAfterMs: 0 } },
      { body: { changed: false, sequence: -1, retryAfterMs: 0 } },
      { body: { changed: false, sequence: 'x', retryAfterMs: 0 } },
    ]);
    await vi.advanceTimersByTimeAsync(500);
    const queries = h.pollRequests().map((request) => Object.fromEntries(new URL(request.url).searchParams));
    expect(queries).toEqual([{ timeoutMs: '25000' }, { timeoutMs: '25000', since: '3' }, { timeoutMs: '25000', since: '3' }]);
    expect(h.pollRequests()[0].url.startsWith(CHANGES)).toBe(true);
  });

  it('backs off 15 s after a failed poll and shows fallback', async () => {
    const h = await polling([{ status: 500 }]);
    expect(h.logs).toContain('Notifications change watch skipped:');
    expect(h.fetcher.getSnapshot().pushStatus).toBe('fallback');
    await vi.advanceTimersByTimeAsync(14999);
    expect(h.pollRequests()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pollRequests()).toHaveLength(2);
  });

  it('gives up a poll the server holds too long', async () => {
    const h = harness({ eventSource: false });
    h.answers.changes.push({ hang: true } as Answer);
    h.fetcher.followView(VIEW);
    await vi.advanceTimersByTimeAsync(35000);
    expect(h.logs).toContain('Notifications change watch skipped:');
    await vi.advanceTimersByTimeAsync(15000);
    expect(h.pollRequests()).toHaveLength(2);
  });

  it('stops everything on dispose and opens the stream again after resume', async () => {
    const h = harness();
    h.fetcher.followView(VIEW);
    h.streams[0].fire('feed-updated', '{}');
    h.fetcher.dispose();
    expect(h.streams[0].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.requests).toEqual([]);
    h.fetcher.resume();
    h.fetcher.followView(VIEW);
    expect(h.streams).toHaveLength(2);
  });
});
