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

// The answer of the page's fetch, narrowed to what the feed requests read.
// `url`, `type`, `headers` and `body` are those of the web view's responses;
// without a body stream the answer is read whole through `json()`.
export interface FeedResponse {
  status: number;
  url?: string;
  type?: string;
  headers?: { get(name: string): string | null };
  body?: ReadableStream<Uint8Array> | null;
  json(): Promise<unknown>;
}

// The page's fetch, narrowed to what the feed requests need.
export type FeedFetch = (
  url: string,
  init: { cache: 'no-store'; headers: Record<string, string>; signal: AbortSignal; redirect: 'follow' | 'manual' },
) => Promise<FeedResponse>;

// How much of an answer is read: a feed larger than the native side takes
// (its arguments are limited to 4 MiB) is refused before it is parsed, and a
// change-poll answer holds a few numbers.
export const MAX_FEED_BYTES = 4 * 1024 * 1024;
export const MAX_CHANGE_ANSWER_BYTES = 64 * 1024;
// The longest event of the push stream (its type and data lines, in
// characters); past it the stream is dropped as failed.
export const MAX_STREAM_EVENT_LENGTH = 64 * 1024;
// Items of a feed that nest deeper than this (the item itself is level 1)
// are left out before the feed is handed in, as the native side does: the
// bridge refuses a whole message that nests too deeply.
export const MAX_FEED_ITEM_DEPTH = 64;

// Whether a host (URL.hostname) names this computer: localhost, an address
// in 127.0.0.0/8, or [::1].
export function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === 'localhost' || host === '[::1]') return true;
  const parts = host.split('.');
  return parts.length === 4 && parts[0] === '127' && parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) <= 255);
}

// Whether the address writes its scheme and host as the URL parser gives
// them back. The parser rewrites other spellings of a loopback address
// (127.000.000.001, 127.1, 0x7f.0.0.1, [0:0:0:0:0:0:0:1]) to the plain one;
// the native side reads them as names, so both sides take only the plain
// spelling for this computer (the shared case table
// tests/fixtures/shared/loopback_hosts.json).
function hostWrittenPlainly(address: string, url: URL): boolean {
  const prefix = `${url.protocol}//${url.host}`;
  if (address.slice(0, prefix.length).toLowerCase() !== prefix.toLowerCase()) return false;
  const next = address.charAt(prefix.length);
  return next === '' || '/?#:'.includes(next);
}

// Why an address breaks the feed address rule: it is no address at all, its
// scheme is neither https nor http, or it is plain http to another computer
// (or to this one spelled in another way).
export type FeedAddressProblem = 'not-an-address' | 'scheme' | 'plain-http';

// The rule for every address the feed requests reach: https, or plain http
// to this computer only (the rule the native side applies to the feed
// address). Answers what is wrong with the address, or null when it passes.
export function feedAddressProblem(address: string): FeedAddressProblem | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return 'not-an-address';
  }
  if (url.protocol === 'https:') return null;
  if (url.protocol !== 'http:') return 'scheme';
  return isLoopbackHost(url.hostname) && hostWrittenPlainly(address, url) ? null : 'plain-http';
}

export function feedAddressAllowed(address: string): boolean {
  return feedAddressProblem(address) === null;
}

// Redirects are held to the same rule as the address they replace. The web
// view hides where a redirect leads until it has been followed, so a plain
// http address (on this computer) is never redirected at all; an https
// address may be, and the address finally answered is checked before the
// answer is used.
function redirectMode(address: string): 'follow' | 'manual' {
  return address.toLowerCase().startsWith('https:') ? 'follow' : 'manual';
}

function checkAnswerAddress(response: FeedResponse): void {
  if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status <= 399)) {
    throw new Error('redirect refused: a plain http address is not followed to another address');
  }
  const answered = response.url;
  if (answered && !feedAddressAllowed(answered)) {
    let origin = answered;
    try {
      origin = new URL(answered).origin;
    } catch {
      // Shown as given.
    }
    throw new Error(`redirect to ${origin} refused: plain http is allowed only for this computer`);
  }
}

function sizeText(bytes: number): string {
  return bytes % (1024 * 1024) === 0 ? `${bytes / (1024 * 1024)} MiB` : `${bytes / 1024} KiB`;
}

// The body of an answer as text, refused as soon as it passes `maxBytes`.
async function readBoundedText(response: FeedResponse, maxBytes: number): Promise<string | undefined> {
  const declared = Number(response.headers?.get('content-length') ?? Number.NaN);
  const tooLarge = () => new Error(`the answer is larger than ${sizeText(maxBytes)}`);
  if (Number.isFinite(declared) && declared > maxBytes) {
    void response.body?.cancel().catch(() => undefined);
    throw tooLarge();
  }
  const reader = response.body?.getReader();
  if (!reader) return undefined;
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes > maxBytes) {
      void reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

export interface FeedTimers {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// GETs a JSON document without caching: a status outside 200..299 fails with
// "HTTP " and the status, a redirect that leaves the address rule and a body
// larger than `maxBytes` fail, and a request (body included) that takes
// longer than `timeoutMs` is aborted and fails with a time-out text.
export async function fetchFeedJson(fetch: FeedFetch, url: string, timers: FeedTimers, timeoutMs: number, maxBytes: number): Promise<unknown> {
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
      const response = await fetch(url, { cache: 'no-store', headers: { Accept: 'application/json' }, signal: controller.signal, redirect: redirectMode(url) });
      checkAnswerAddress(response);
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
      const text = await readBoundedText(response, maxBytes);
      return text === undefined ? response.json() : JSON.parse(text);
    })();
    // The losing promise's rejection is handled here so it is never reported as unhandled.
    read.catch(() => undefined);
    return await Promise.race([read, timeout]);
  } finally {
    timers.clearTimer(timer);
  }
}

// How deeply a value nests (a container is one level more than what holds
// it), counted without recursion and only until `limit` is passed.
function nestsDeeperThan(root: unknown, limit: number): boolean {
  const pending: [unknown, number][] = [[root, 1]];
  while (pending.length > 0) {
    const [value, depth] = pending.pop()!;
    if (value === null || typeof value !== 'object') continue;
    if (depth > limit) return true;
    for (const child of Object.values(value)) pending.push([child, depth + 1]);
  }
  return false;
}

// The feed as it is handed in: items nested deeper than
// `MAX_FEED_ITEM_DEPTH` left out (the others kept), with how many were.
export function feedForIngest(feed: unknown): { feed: unknown; leftOut: number } {
  if (!isPlainObject(feed) || !Array.isArray(feed.items)) return { feed, leftOut: 0 };
  const items = feed.items.filter((item) => !nestsDeeperThan(item, MAX_FEED_ITEM_DEPTH));
  const leftOut = feed.items.length - items.length;
  return leftOut === 0 ? { feed, leftOut } : { feed: { ...feed, items }, leftOut };
}

// Fetches the feed document (at most `MAX_FEED_BYTES`) and readies it for
// `ingest_notifications_feed`; `onLeftOut` hears how many items were left out.
export async function fetchFeedDocument(fetch: FeedFetch, url: string, timers: FeedTimers, onLeftOut: (count: number) => void): Promise<unknown> {
  const { feed, leftOut } = feedForIngest(await fetchFeedJson(fetch, url, timers, FEED_REQUEST_TIMEOUT_MS, MAX_FEED_BYTES));
  if (leftOut > 0) onLeftOut(leftOut);
  return feed;
}

// The change-poll answer (at most `MAX_CHANGE_ANSWER_BYTES`).
export function fetchChangeAnswer(fetch: FeedFetch, url: string, timers: FeedTimers): Promise<unknown> {
  return fetchFeedJson(fetch, url, timers, CHANGE_POLL_REQUEST_TIMEOUT_MS, MAX_CHANGE_ANSWER_BYTES);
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

type StreamListener = (event: { data?: unknown }) => void;

// Reads the text of a server-sent-event stream line by line and hands each
// complete event (its type, "message" when none is given, and its data
// lines joined) to `dispatch`. An event longer than `maxLength` (its field
// lines so far, the unfinished one included) throws.
export class EventStreamParser {
  private rest = '';
  private type = '';
  private data: string[] | null = null;
  private length = 0;
  private afterCR = false;

  constructor(
    private readonly maxLength: number,
    private readonly dispatch: (type: string, data: string) => void,
  ) {}

  push(chunk: string): void {
    let text = chunk;
    // A CR ending the last chunk and an LF starting this one are one break.
    if (this.afterCR && text.startsWith('\n')) text = text.slice(1);
    this.afterCR = false;
    let start = 0;
    let buffered = this.rest;
    for (;;) {
      const cr = text.indexOf('\r', start);
      const lf = text.indexOf('\n', start);
      const end = cr === -1 ? lf : lf === -1 ? cr : Math.min(cr, lf);
      if (end === -1) break;
      this.line(buffered + text.slice(start, end));
      buffered = '';
      if (text[end] === '\r' && end + 1 === text.length) this.afterCR = true;
      start = end + (text[end] === '\r' && text[end + 1] === '\n' ? 2 : 1);
    }
    this.rest = buffered + text.slice(start);
    if (this.length + this.rest.length > this.maxLength) throw new Error(`an event of the stream is longer than ${this.maxLength} characters`);
  }

  private line(line: string): void {
    if (line === '') {
      if (this.data !== null) this.dispatch(this.type || 'message', this.data.join('\n'));
      this.type = '';
      this.data = null;
      this.length = 0;
      return;
    }
    // A comment (a keep-alive) is dropped and counts for nothing.
    if (line.startsWith(':')) return;
    this.length += line.length;
    if (this.length > this.maxLength) throw new Error(`an event of the stream is longer than ${this.maxLength} characters`);
    const colon = line.indexOf(':');
    const field = colon === -1 ? line : line.slice(0, colon);
    let value = colon === -1 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.type = value;
    else if (field === 'data') (this.data ??= []).push(value);
  }
}

// The push stream over the page's fetch, in place of the web view's
// EventSource, which keeps however much one event holds (one huge event
// froze every page of the web process) and follows redirects unchecked. It
// fires "hello", "feed-updated" and the other events by their type, and one
// "error" when the connection fails, ends, answers with a status outside
// 200..299, leaves the address rule or sends an event past
// `MAX_STREAM_EVENT_LENGTH`; it is then closed (the fetchers open it again
// on their own schedule).
export class FetchEventStream implements FeedEventSource {
  private readonly listeners = new Map<string, StreamListener[]>();
  private readonly controller = new AbortController();
  private closed = false;

  constructor(
    private readonly fetch: FeedFetch,
    readonly url: string,
    private readonly maxEventLength = MAX_STREAM_EVENT_LENGTH,
  ) {
    void this.run();
  }

  addEventListener(type: string, listener: StreamListener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  close(): void {
    this.closed = true;
    this.controller.abort();
  }

  private dispatch(type: string, data?: string): void {
    if (this.closed) return;
    for (const listener of this.listeners.get(type) ?? []) listener({ data });
  }

  private async run(): Promise<void> {
    let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
    try {
      const response = await this.fetch(this.url, {
        cache: 'no-store',
        headers: { Accept: 'text/event-stream' },
        signal: this.controller.signal,
        redirect: redirectMode(this.url),
      });
      checkAnswerAddress(response);
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
      reader = response.body?.getReader();
      if (!reader) throw new Error('the event stream has no body');
      const decoder = new TextDecoder();
      const parser = new EventStreamParser(this.maxEventLength, (type, data) => this.dispatch(type, data));
      for (;;) {
        const { value, done } = await reader.read();
        if (this.closed) return;
        if (done) throw new Error('the event stream ended');
        parser.push(decoder.decode(value, { stream: true }));
      }
    } catch {
      if (this.closed) return;
      this.dispatch('error');
      this.closed = true;
    } finally {
      // Both the body and the request are ended: the web view does not
      // always drop the connection for the abort alone.
      void reader?.cancel().catch(() => undefined);
      this.controller.abort();
    }
  }
}

export function pageEventSourceFactory(): FeedEventSourceFactory | null {
  const fetch = pageFetch();
  if (!fetch || typeof ReadableStream !== 'function' || typeof TextDecoder !== 'function') return null;
  return (url) => new FetchEventStream(fetch, url);
}

export function pageFetch(): FeedFetch | null {
  if (typeof fetch !== 'function') return null;
  return (url, init) => fetch(url, init);
}
