// When and what the pet says by itself: the pacing of the rest chatter, the
// chatter candidate, the right-click joke and the play-mode replies with
// their optional online line. The clock, the random source, the wall-clock
// date and the fetch facility are passed in. The online quote service's
// address is a setting and empty by default: then no request is made and
// only the built-in lines are used.

import type { RandomSource } from '../random';
import type { PetState } from '../state';
import { bubbleDisplayDuration } from './bubbleTiming';
import {
  FREE_CHATTER,
  FREE_GUIDE_CHATTER_WEIGHT,
  FREE_JOKES,
  PLAY_REPLY_FETCH,
  formatDateTime,
  formatElapsed,
  freeGuideChatter,
  pick,
  playFunctionReplyText,
  playReplyKind,
  sanitizeReplyLine,
  type TalkLanguage,
} from './texts';

export interface ChatterSettings {
  minGapMs: number;
  jitterMs: number;
  probability: number;
  // The online short-quote service's base address ("" = none).
  quoteServiceUrl: string;
}

export const DEFAULT_CHATTER_SETTINGS: Readonly<ChatterSettings> = Object.freeze({
  minGapMs: 9000,
  jitterMs: 18000,
  probability: 0.36,
  quoteServiceUrl: '',
});

// From `behavior.free_rest_chatter_*` and the quote address setting: the gap
// a positive number, the jitter at least 0, the probability within 0..1.
export function chatterSettings(behavior: Record<string, unknown> | null | undefined, quoteServiceUrl: unknown = ''): ChatterSettings {
  const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : NaN);
  const gap = num(behavior?.free_rest_chatter_min_gap_ms);
  const jitter = num(behavior?.free_rest_chatter_jitter_ms);
  const probability = num(behavior?.free_rest_chatter_probability);
  return {
    minGapMs: gap > 0 ? gap : DEFAULT_CHATTER_SETTINGS.minGapMs,
    jitterMs: jitter >= 0 ? jitter : DEFAULT_CHATTER_SETTINGS.jitterMs,
    probability: Number.isNaN(probability) ? DEFAULT_CHATTER_SETTINGS.probability : Math.min(1, Math.max(0, probability)),
    quoteServiceUrl: typeof quoteServiceUrl === 'string' ? quoteServiceUrl.trim() : '',
  };
}

export type ChatterState = Pick<
  PetState,
  'mode' | 'teleport' | 'dragging' | 'bubbleVisible' | 'nextFreeChatterAt' | 'lastFreeInteractionAt' | 'startedAt' | 'pauseUntil' | 'playReplyToken'
>;

export function scheduleNextFreeChatter(state: ChatterState, now: number, settings: ChatterSettings, random: RandomSource): void {
  state.nextFreeChatterAt = now + settings.minGapMs + random() * settings.jitterMs;
}

// A user interaction: remembered for the "ignored for" line, and the next
// chatter waits a full gap.
export function markUserInteraction(state: ChatterState, now: number, settings: ChatterSettings, random: RandomSource): void {
  state.lastFreeInteractionAt = now;
  scheduleNextFreeChatter(state, now, settings, random);
}

// The chance that a due rest speaks: the base (raised to 0.52 with unread
// notifications), pushed toward 0.94 by the notification pressure, never
// above 0.94.
export function restChatterProbability(base: number, hasUnread: boolean, pressure: number): number {
  const floor = Math.min(0.94, hasUnread ? Math.max(base, 0.52) : base);
  const p = Number.isFinite(pressure) ? Math.min(1, Math.max(0, pressure)) : 0;
  return Math.min(0.94, Math.max(floor, floor + p * (0.94 - floor)));
}

export interface BubbleRequest {
  text: string;
  placement: 'top' | 'side';
  durationMs: number;
  action?: Record<string, unknown> | null;
}

// A notification announcement offered by the notifications code.
export interface NotificationCandidate {
  text: string;
  action?: Record<string, unknown> | null;
  durationMs?: number;
}

export interface ChatterInputs {
  language: TalkLanguage;
  random: RandomSource;
  // Milliseconds since 1970 for the date line (the page's wall clock).
  wallClockMs: number;
  notificationCandidate?: (now: number) => NotificationCandidate | null;
  // Unread notifications and their pressure (0..1).
  hasUnread?: boolean;
  pressure?: number;
  timeZone?: string;
}

export function freeChatterCandidate(state: ChatterState, now: number, inputs: ChatterInputs): NotificationCandidate {
  const notification = inputs.notificationCandidate?.(now) ?? null;
  if (notification) return notification;
  if (inputs.random() < FREE_GUIDE_CHATTER_WEIGHT) return { text: pick(freeGuideChatter(inputs.language), inputs.random) };
  const line = pick(FREE_CHATTER, inputs.random);
  const since = state.lastFreeInteractionAt ?? state.startedAt;
  return { text: line({ dateText: formatDateTime(inputs.wallClockMs, inputs.timeZone), ignoredFor: formatElapsed(now - since) }) };
}

// Called each time a free-mode pet stops to rest. Null when nothing is said;
// otherwise the bubble to show (the page also sets the action "wave").
export function maybeRestChatter(
  state: ChatterState,
  now: number,
  settings: ChatterSettings,
  inputs: ChatterInputs,
): BubbleRequest | null {
  if (state.mode !== 'free' || state.teleport || state.dragging || state.bubbleVisible) return null;
  if (now < state.nextFreeChatterAt) return null;
  // Scheduled first, so a failed roll also waits a full gap.
  scheduleNextFreeChatter(state, now, settings, inputs.random);
  const probability = restChatterProbability(settings.probability, inputs.hasUnread ?? false, inputs.pressure ?? 0);
  if (inputs.random() > probability) return null;
  const candidate = freeChatterCandidate(state, now, inputs);
  return {
    text: candidate.text,
    placement: 'top',
    durationMs: candidate.durationMs !== undefined && candidate.durationMs > 0 ? candidate.durationMs : bubbleDisplayDuration(candidate.text),
    action: candidate.action ?? null,
  };
}

// The right-click joke, free mode only: counts as an interaction and holds
// the free-mode pause a little (at most 900 ms) so the pet faces the user.
export function freeInteractionJoke(
  state: ChatterState,
  now: number,
  settings: ChatterSettings,
  random: RandomSource,
): BubbleRequest | null {
  if (state.mode !== 'free' || state.teleport) return null;
  const text = pick(FREE_JOKES, random);
  const durationMs = bubbleDisplayDuration(text);
  markUserInteraction(state, now, settings, random);
  state.pauseUntil = Math.max(state.pauseUntil, now + Math.min(durationMs, 900));
  return { text, placement: 'top', durationMs };
}

// The page's fetch, narrowed to what the quote request needs.
export type FetchLike = (
  url: string,
  init: { cache: 'no-store'; signal: AbortSignal },
) => Promise<{ ok?: boolean; status: number; json(): Promise<unknown> }>;

export interface Timers {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// The full request address for a base address; "" when there is none or it
// is not an http(s) address.
export function quoteRequestUrl(base: string): string {
  let url: URL;
  try {
    url = new URL(base.trim());
  } catch {
    return '';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
  return `${url.origin}${PLAY_REPLY_FETCH.path}${PLAY_REPLY_FETCH.query}`;
}

// The line in the service's answer: a JSON string, else the first present of
// `quote`, `content` and `data`.
export function onlineLineFromBody(body: unknown): unknown {
  if (typeof body === 'string') return body;
  if (body === null || typeof body !== 'object') return '';
  const record = body as Record<string, unknown>;
  for (const key of ['quote', 'content', 'data']) {
    if (record[key] !== undefined && record[key] !== null) return record[key];
  }
  return '';
}

// Fetches one cleaned line, aborted after 1400 ms (request and body).
// Rejects with an Error whose message the page logs at debug level.
export async function fetchOnlineReplyLine(address: string, fetch: FetchLike | null | undefined, timers: Timers): Promise<string> {
  const url = quoteRequestUrl(address);
  if (!url) throw new Error('Reply service address is not set');
  if (!fetch) throw new Error('Fetch is unavailable');
  const controller = new AbortController();
  let timer: unknown;
  const timeout = new Promise<never>((_, reject) => {
    timer = timers.setTimer(() => {
      controller.abort();
      reject(new Error('Reply fetch timed out'));
    }, PLAY_REPLY_FETCH.timeoutMs);
  });
  try {
    const read = (async () => {
      const response = await fetch(url, { cache: 'no-store', signal: controller.signal });
      if (response.status < 200 || response.status > 299) throw new Error(`Reply fetch failed: ${response.status}`);
      return onlineLineFromBody(await response.json());
    })();
    const line = sanitizeReplyLine(await Promise.race([read, timeout]), PLAY_REPLY_FETCH.onlineMaxChars);
    if (!line) throw new Error('Reply fetch returned an empty line');
    return line;
  } finally {
    timers.clearTimer(timer);
  }
}

export type PlayReplyState = Pick<PetState, 'mode' | 'teleport' | 'playReplyToken'>;

// A reply shows no sooner than this after its key press (the online line
// is fetched meanwhile): a second press as quick as a double tap replaces
// it before it shows, so only the newest reply is seen.
export const PLAY_REPLY_SETTLE_MS = 260;

export interface PlayReplyDeps {
  random: RandomSource;
  quoteServiceUrl: string;
  fetch?: FetchLike | null;
  timers: Timers;
  // Called at once with the action to show ("wave" or "waiting").
  setAction(action: string): void;
  log?(message: string, error: unknown): void;
}

// A play-mode key reply. Resolves to the bubble to show, or null when the
// reply is dropped: not in play, a teleport, or a newer key press (only the
// newest press reaches the bubble).
export async function playFunctionReply(state: PlayReplyState, kind: unknown, deps: PlayReplyDeps): Promise<BubbleRequest | null> {
  if (state.mode !== 'play' || state.teleport) return null;
  state.playReplyToken += 1;
  const token = state.playReplyToken;
  deps.setAction(playReplyKind(kind) === 'tsundere' ? 'waiting' : 'wave');
  const settled = new Promise<void>((resolve) => deps.timers.setTimer(resolve, PLAY_REPLY_SETTLE_MS));
  let line = '';
  if (quoteRequestUrl(deps.quoteServiceUrl)) {
    try {
      line = await fetchOnlineReplyLine(deps.quoteServiceUrl, deps.fetch, deps.timers);
    } catch (error) {
      deps.log?.('Play reply fetch skipped:', error);
    }
  }
  await settled;
  if (state.playReplyToken !== token || state.mode !== 'play' || state.teleport) return null;
  const text = playFunctionReplyText(kind, line, deps.random);
  return { text, placement: 'top', durationMs: bubbleDisplayDuration(text) };
}
