// What both feed fetchers (the notifications page and the pet window) share:
// the feed request's context query, the push-stream and change-poll
// addresses derived from a view, the reading of a sequence number, the
// localised text of an item's language map, and one JSON request with a
// time limit.

import { isPlainObject } from './config';

// The feed channel this build asks for; set at build time (vite.config.ts),
// "stable" for release builds.
declare const __MIREVAN_NOTIFICATIONS_CHANNEL__: string | undefined;
export const NOTIFICATIONS_CHANNEL: string =
  typeof __MIREVAN_NOTIFICATIONS_CHANNEL__ === 'string' && __MIREVAN_NOTIFICATIONS_CHANNEL__.trim()
    ? __MIREVAN_NOTIFICATIONS_CHANNEL__.trim()
    : 'stable';

export const PUSH_REFRESH_DELAY_MS = 900;
export const EVENT_HELLO_TIMEOUT_MS = 6000;
export const EVENT_ERROR_DELAY_MS = 15000;
// Sent as `timeoutMs`: how long the server may hold a change poll.
export const CHANGE_POLL_WAIT_MS = 25000;
export const CHANGE_POLL_RETRY_MS = 15000;
export const POLL_AFTER_CHANGE_MS = 1000;
export const DEFAULT_POLL_DELAY_MS = 250;
// Time limits of our own requests: a feed that does not arrive in 20 s, and
// a change poll that the server holds well past the wait it was given, count
// as failed.
export const FEED_REQUEST_TIMEOUT_MS = 20000;
export const CHANGE_POLL_REQUEST_TIMEOUT_MS = CHANGE_POLL_WAIT_MS + 10000;
// The shortest pause between two change polls, whatever `retryAfterMs` says:
// a server answering at once with 0 must not make a busy loop.
export const MIN_POLL_DELAY_MS = DEFAULT_POLL_DELAY_MS;

export type NotificationsPlatform = 'windows' | 'macos' | 'linux' | 'unknown';

// The platform word of the feed request, from the browser's platform and
// user-agent texts (case-insensitive, first match wins).
export function notificationsPlatform(platform: string, userAgent: string): NotificationsPlatform {
  const p = (platform ?? '').toLowerCase();
  const ua = (userAgent ?? '').toLowerCase();
  if (p.includes('win') || ua.includes('windows')) return 'windows';
  if (['mac', 'iphone', 'ipad', 'ipod'].some((word) => p.includes(word)) || ua.includes('mac os x')) return 'macos';
  if (p.includes('linux') || ua.includes('x11')) return 'linux';
  return 'unknown';
}

// The platform word of this web view.
export function pagePlatform(): NotificationsPlatform {
  if (typeof navigator === 'undefined') return 'unknown';
  return notificationsPlatform(navigator.platform ?? '', navigator.userAgent ?? '');
}

// The feed address with `platform`, `locale` and `channel` set (other keys
// kept); an address that does not parse is returned unchanged.
export function feedUrlWithContext(feedUrl: string, context: { platform: string; locale: string; channel?: string }): string {
  let url: URL;
  try {
    url = new URL(feedUrl);
  } catch {
    return feedUrl;
  }
  url.searchParams.set('platform', context.platform);
  url.searchParams.set('locale', context.locale);
  url.searchParams.set('channel', context.channel ?? NOTIFICATIONS_CHANNEL);
  return url.toString();
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

// The address with the first matching path ending replaced, without query
// and fragment; "" when no ending matches or the address does not parse.
function replacePathEnding(address: string, endings: readonly (readonly [string, string])[]): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return '';
  }
  for (const [from, to] of endings) {
    if (url.pathname.endsWith(from)) {
      url.pathname = url.pathname.slice(0, url.pathname.length - from.length) + to;
      url.search = '';
      url.hash = '';
      return url.toString();
    }
  }
  return '';
}

const EVENTS_FROM_FEED = [
  ['/notifications/feed.json', '/notifications/events'],
  ['/feed.json', '/events'],
] as const;

const CHANGES_FROM_EVENTS = [
  ['/notifications/events', '/notifications/changes'],
  ['/events', '/changes'],
  ['/notifications/feed.json', '/notifications/changes'],
  ['/feed.json', '/changes'],
] as const;

// The push-stream address of a view: its `eventsUrl` when not blank, else
// one derived from `feedUrl`; "" for none.
export function notificationEventsUrl(view: unknown): string {
  if (!isPlainObject(view)) return '';
  const events = text(view.eventsUrl);
  if (events) return events;
  const feed = text(view.feedUrl);
  return feed ? replacePathEnding(feed, EVENTS_FROM_FEED) : '';
}

// The change-poll address of a view, from its `eventsUrl` as given, else
// from its `feedUrl`; "" for none.
export function notificationChangesUrl(view: unknown): string {
  if (!isPlainObject(view)) return '';
  const events = text(view.eventsUrl);
  const fromEvents = events ? replacePathEnding(events, CHANGES_FROM_EVENTS) : '';
  if (fromEvents) return fromEvents;
  const feed = text(view.feedUrl);
  return feed ? replacePathEnding(feed, CHANGES_FROM_EVENTS) : '';
}

// The `sequence` of an event's data (JSON text) or of a poll answer, when it
// is a finite number of 0 or more.
export function readSequence(data: unknown): number | undefined {
  let value = data;
  if (typeof data === 'string') {
    try {
      value = JSON.parse(data);
    } catch {
      return undefined;
    }
  }
  if (!isPlainObject(value)) return undefined;
  const sequence = value.sequence;
  return typeof sequence === 'number' && Number.isFinite(sequence) && sequence >= 0 ? sequence : undefined;
}

// When to poll again after an answer without a change: its `retryAfterMs`
// (a negative one as 0), else 250 ms; never sooner than `MIN_POLL_DELAY_MS`.
export function pollDelayAfter(answer: unknown): number {
  const retry = isPlainObject(answer) ? answer.retryAfterMs : undefined;
  const wanted = typeof retry === 'number' && Number.isFinite(retry) ? Math.max(0, retry) : DEFAULT_POLL_DELAY_MS;
  return Math.max(MIN_POLL_DELAY_MS, wanted);
}

// The change-poll request address.
export function changePollUrl(address: string, since: number | undefined): string {
  const url = new URL(address);
  url.searchParams.set('timeoutMs', String(CHANGE_POLL_WAIT_MS));
  if (since !== undefined) url.searchParams.set('since', String(since));
  return url.toString();
}

// The text of a language map for a page language: that language, then
// "en-US", then "zh-CN", then the first entry; "" for anything else.
export function localizedText(map: unknown, language: string): string {
  if (!isPlainObject(map)) return '';
  for (const tag of [language, 'en-US', 'zh-CN']) {
    const value = map[tag];
    if (typeof value === 'string') return value;
  }
  const first = Object.values(map).find((value) => typeof value === 'string');
  return typeof first === 'string' ? first : '';
}

// The page's fetch, narrowed to what the feed requests need.
export type FeedFetch = (
  url: string,
  init: { cache: 'no-store'; headers: Record<string, string>; signal: AbortSignal },
) => Promise<{ status: number; json(): Promise<unknown> }>;

export interface FeedTimers {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// GETs a JSON document without caching: a status outside 200..299 fails with
// "HTTP " and the status, and a request (body included) that takes longer
// than `timeoutMs` is aborted and fails with a time-out text.
export async function fetchFeedJson(fetch: FeedFetch, url: string, timers: FeedTimers, timeoutMs: number): Promise<unknown> {
  const controller = new AbortController();
  let timer: unknown;
  const timeout = new Promise<never>((_, reject) => {
    timer = timers.setTimer(() => {
      controller.abort();
      reject(new Error(`request timed out after ${timeoutMs} ms`));
    }, timeoutMs);
  });
  try {
    const read = (async () => {
      const response = await fetch(url, { cache: 'no-store', headers: { Accept: 'application/json' }, signal: controller.signal });
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
      return response.json();
    })();
    // The losing promise's rejection is handled here so it is never reported as unhandled.
    read.catch(() => undefined);
    return await Promise.race([read, timeout]);
  } finally {
    timers.clearTimer(timer);
  }
}

// The message of a failure as the native side records it.
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return String(error);
  } catch {
    return 'unknown error';
  }
}

// The browser's server-sent-events facility, as the fetchers use it.
export interface FeedEventSource {
  addEventListener(type: string, listener: (event: { data?: unknown }) => void): void;
  close(): void;
}
export type FeedEventSourceFactory = (url: string) => FeedEventSource;

// A failed push stream is opened again after a delay that grows: 3 s after
// the first error in a row, doubling with each further one, at most 5 min.
// The web view's own reconnection tried every 3 s for as long as the feed
// server was unreachable, from both pages.
export const STREAM_RETRY_FIRST_MS = 3000;
export const STREAM_RETRY_MAX_MS = 300000;

export function streamRetryDelay(errorsInARow: number): number {
  const errors = Number.isFinite(errorsInARow) ? Math.max(1, Math.floor(errorsInARow)) : 1;
  return Math.min(STREAM_RETRY_MAX_MS, STREAM_RETRY_FIRST_MS * 2 ** Math.min(errors - 1, 30));
}

// The reopening of a failed push stream, for both fetchers: the count of
// errors in a row on one address and the timer of the next attempt.
export class StreamRetry {
  private address = '';
  private errors = 0;
  private timer: unknown = null;

  constructor(private readonly timers: FeedTimers) {}

  // The stream said "hello" or "feed-updated": the next error starts over.
  succeeded(): void {
    this.errors = 0;
  }

  // The stream at `address` failed: it is closed (so the web view does not
  // retry it on its own) and `reopen` runs after the next delay.
  failed(address: string, stream: FeedEventSource, reopen: () => void): void {
    if (address !== this.address) {
      this.address = address;
      this.errors = 0;
    }
    this.errors += 1;
    this.cancel();
    try {
      stream.close();
    } catch {
      // A stream that cannot be closed is dropped all the same.
    }
    this.timer = this.timers.setTimer(() => {
      this.timer = null;
      reopen();
    }, streamRetryDelay(this.errors));
  }

  // A pending reopening is dropped (the stream was closed or replaced).
  cancel(): void {
    if (this.timer !== null) this.timers.clearTimer(this.timer);
    this.timer = null;
  }
}

export function pageEventSourceFactory(): FeedEventSourceFactory | null {
  if (typeof EventSource !== 'function') return null;
  return (url) => new EventSource(url) as unknown as FeedEventSource;
}

export function pageFetch(): FeedFetch | null {
  if (typeof fetch !== 'function') return null;
  return (url, init) => fetch(url, init);
}
