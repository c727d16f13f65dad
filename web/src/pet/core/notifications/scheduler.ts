// The pet window's notification refresh schedule: a timed refresh at the
// pace the cache's `nextFetchAfter` sets (30 s to 24 h), push refreshes when
// the feed server announces a change on its event stream, and the change
// poll while that stream is not live. Feeds are handed to the native side,
// failures recorded there (its back-off sets the next timed refresh). The
// bridge, fetch, the event stream, timers and the wall clock are passed in.

import type { NativeInvoke } from '../../../shared/bridge';
import { isPlainObject } from '../../../shared/config';
import {
  CHANGE_POLL_RETRY_MS,
  EVENT_ERROR_DELAY_MS,
  EVENT_HELLO_TIMEOUT_MS,
  POLL_AFTER_CHANGE_MS,
  PUSH_REFRESH_DELAY_MS,
  changePollUrl,
  failureText,
  feedUrlWithContext,
  fetchChangeAnswer,
  fetchFeedDocument,
  notificationChangesUrl,
  notificationEventsUrl,
  pollDelayAfter,
  readSequence,
  StreamRetry,
  type FeedEventSource,
  type FeedEventSourceFactory,
  type FeedFetch,
  type FeedTimers,
} from '../../../shared/notificationsFeed';

export const NOTIFICATIONS_REFRESH = Object.freeze({
  initialDelayMs: 15000,
  pushDebounceMs: PUSH_REFRESH_DELAY_MS,
  eventFallbackDelayMs: EVENT_ERROR_DELAY_MS,
  eventHelloTimeoutMs: EVENT_HELLO_TIMEOUT_MS,
  changePollRetryMs: CHANGE_POLL_RETRY_MS,
  fallbackIntervalMs: 21600000,
  minDelayMs: 30000,
  maxDelayMs: 86400000,
});

export type RefreshReason = 'timer' | 'push';

export interface SchedulerDeps {
  invoke: NativeInvoke;
  fetch: FeedFetch | null;
  eventSource: FeedEventSourceFactory | null;
  timers: FeedTimers;
  // Milliseconds since 1970 (`nextFetchAfter` is wall-clock time).
  wallNow(): number;
  platform: string;
  locale(): string;
  channel?: string;
  // Keeps a view (and updates the announcements).
  remember(view: unknown): void;
  log(message: string, detail?: unknown): void;
}

export class NotificationsScheduler {
  private view: unknown = null;
  private refreshTimer: unknown = null;
  private pushTimer: unknown = null;
  private busy = false;
  private queued: RefreshReason | null = null;
  private stream: FeedEventSource | null = null;
  private streamUrl = '';
  private fallbackTimer: unknown = null;
  private live = false;
  private pollTimer: unknown = null;
  private pollBusy = false;
  private lastChangeUrl = '';
  private changeSequence: number | undefined;
  private readonly retry: StreamRetry;

  constructor(private readonly deps: SchedulerDeps) {
    this.retry = new StreamRetry(deps.timers);
  }

  start(): void {
    this.scheduleRefresh(NOTIFICATIONS_REFRESH.initialDelayMs);
    void this.connectEvents();
  }

  private keep(view: unknown): void {
    if (!isPlainObject(view)) return;
    this.view = view;
    this.deps.remember(view);
  }

  scheduleRefresh(delay: number, reason: RefreshReason = 'timer'): void {
    if (this.refreshTimer !== null) this.deps.timers.clearTimer(this.refreshTimer);
    const wanted = Number.isFinite(delay) ? delay : NOTIFICATIONS_REFRESH.fallbackIntervalMs;
    const clamped = Math.min(NOTIFICATIONS_REFRESH.maxDelayMs, Math.max(NOTIFICATIONS_REFRESH.minDelayMs, wanted));
    this.refreshTimer = this.deps.timers.setTimer(() => {
      this.refreshTimer = null;
      void this.refresh(reason);
    }, clamped);
  }

  private nextFetchAfter(view: unknown): number | null {
    const value = isPlainObject(view) ? view.nextFetchAfter : null;
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  private scheduleFromView(view: unknown): void {
    const after = this.nextFetchAfter(view);
    const now = this.deps.wallNow();
    this.scheduleRefresh(after !== null && after > now ? after - now : NOTIFICATIONS_REFRESH.fallbackIntervalMs);
  }

  schedulePushRefresh(delay: number = PUSH_REFRESH_DELAY_MS, reset = true): void {
    if (!reset && this.pushTimer !== null) return;
    if (this.pushTimer !== null) this.deps.timers.clearTimer(this.pushTimer);
    this.pushTimer = this.deps.timers.setTimer(() => {
      this.pushTimer = null;
      void this.refresh('push');
    }, delay);
  }

  async refresh(reason: RefreshReason): Promise<void> {
    if (this.busy) {
      if (this.queued !== 'push') this.queued = reason;
      return;
    }
    this.busy = true;
    try {
      let view: unknown;
      try {
        view = await this.deps.invoke('get_notifications');
        this.keep(view);
        const after = this.nextFetchAfter(view);
        if (reason !== 'push' && after !== null && after > this.deps.wallNow()) {
          this.scheduleFromView(view);
          return;
        }
        const feedUrl = isPlainObject(view) && typeof view.feedUrl === 'string' ? view.feedUrl : '';
        if (!feedUrl) {
          this.scheduleRefresh(NOTIFICATIONS_REFRESH.fallbackIntervalMs);
          return;
        }
        if (!this.deps.fetch) throw new Error('fetch is unavailable');
        const url = feedUrlWithContext(feedUrl, { platform: this.deps.platform, locale: this.deps.locale(), channel: this.deps.channel });
        const feed = await fetchFeedDocument(this.deps.fetch, url, this.deps.timers, (count) =>
          this.deps.log('Notifications feed items left out (nested too deeply):', count),
        );
        const accepted = await this.deps.invoke('ingest_notifications_feed', { feed });
        this.keep(accepted);
        this.scheduleFromView(accepted);
        void this.connectEvents(accepted);
      } catch (error) {
        this.deps.log('Notifications refresh skipped:', error);
        try {
          const failed = await this.deps.invoke('record_notifications_refresh_failure', { error: failureText(error) });
          this.keep(failed);
          this.scheduleFromView(failed);
        } catch (recordError) {
          this.deps.log('Notifications failure state skipped:', recordError);
          this.scheduleRefresh(NOTIFICATIONS_REFRESH.fallbackIntervalMs);
        }
      }
    } finally {
      this.busy = false;
      const queued = this.queued;
      this.queued = null;
      if (queued === 'push') this.schedulePushRefresh();
      else if (queued) this.deps.timers.setTimer(() => void this.refresh(queued), 0);
    }
  }

  async connectEvents(given?: unknown): Promise<void> {
    if (!this.deps.eventSource) {
      this.schedulePoll(0);
      return;
    }
    try {
      let view = given;
      if (view === undefined) view = await this.deps.invoke('get_notifications');
      this.keep(view);
      const address = notificationEventsUrl(view);
      if (!address) {
        this.closeEvents();
        this.schedulePoll(0);
        return;
      }
      if (this.stream && this.streamUrl === address) return;
      this.closeEvents();
      this.openStream(address);
      this.scheduleFallbackCheck(NOTIFICATIONS_REFRESH.eventHelloTimeoutMs);
    } catch (error) {
      this.deps.log('Notifications event stream skipped:', error);
      this.schedulePoll(0);
      this.schedulePushRefresh(NOTIFICATIONS_REFRESH.eventFallbackDelayMs, false);
    }
  }

  // Opens the stream on the address and follows its events (throws when it
  // cannot be opened). After an error the stream is opened again here,
  // later each time; the fallback check and the poll go on meanwhile.
  private openStream(address: string): void {
    const stream = this.deps.eventSource!(address);
    this.stream = stream;
    this.streamUrl = address;
    this.live = false;
    const current = () => this.stream === stream;
    stream.addEventListener('hello', (event) => {
      if (!current()) return;
      this.noteSequence(readSequence(event.data));
      this.live = true;
      this.retry.succeeded();
      this.cancelFallbackCheck();
      this.stopPoll();
    });
    stream.addEventListener('feed-updated', (event) => {
      if (!current()) return;
      this.noteSequence(readSequence(event.data));
      this.live = true;
      this.retry.succeeded();
      this.schedulePushRefresh(PUSH_REFRESH_DELAY_MS, true);
    });
    stream.addEventListener('error', () => {
      if (!current()) return;
      this.deps.log('Notifications event stream reconnecting:', address);
      this.live = false;
      this.scheduleFallbackCheck(NOTIFICATIONS_REFRESH.eventFallbackDelayMs);
      this.schedulePushRefresh(NOTIFICATIONS_REFRESH.eventFallbackDelayMs, false);
      this.retry.failed(address, stream, () => {
        if (!current()) return;
        try {
          this.openStream(address);
        } catch (error) {
          this.stream = null;
          this.streamUrl = '';
          this.deps.log('Notifications event stream skipped:', error);
          this.schedulePoll(0);
        }
      });
    });
  }

  private noteSequence(sequence: number | undefined): void {
    if (sequence !== undefined) this.changeSequence = sequence;
  }

  private scheduleFallbackCheck(delay: number): void {
    this.cancelFallbackCheck();
    this.fallbackTimer = this.deps.timers.setTimer(() => {
      this.fallbackTimer = null;
      if (!this.live) this.schedulePoll(0);
    }, delay);
  }

  private cancelFallbackCheck(): void {
    if (this.fallbackTimer !== null) this.deps.timers.clearTimer(this.fallbackTimer);
    this.fallbackTimer = null;
  }

  closeEvents(): void {
    const stream = this.stream;
    this.stream = null;
    this.streamUrl = '';
    this.live = false;
    this.cancelFallbackCheck();
    this.retry.cancel();
    try {
      stream?.close();
    } catch (error) {
      this.deps.log('Notifications event stream close skipped:', error);
    }
  }

  schedulePoll(delay = 0): void {
    if (this.live) return;
    if (this.pollTimer !== null) this.deps.timers.clearTimer(this.pollTimer);
    this.pollTimer = this.deps.timers.setTimer(() => {
      this.pollTimer = null;
      void this.poll();
    }, Math.max(0, delay));
  }

  stopPoll(): void {
    if (this.pollTimer !== null) this.deps.timers.clearTimer(this.pollTimer);
    this.pollTimer = null;
    this.pollBusy = false;
  }

  private async poll(): Promise<void> {
    if (this.live || this.pollBusy) return;
    this.pollBusy = true;
    try {
      let view = this.view;
      if (view === null) {
        view = await this.deps.invoke('get_notifications');
        this.keep(view);
      }
      const address = notificationChangesUrl(view);
      if (!address) {
        this.schedulePoll(NOTIFICATIONS_REFRESH.changePollRetryMs);
        return;
      }
      if (address !== this.lastChangeUrl) {
        this.lastChangeUrl = address;
        this.changeSequence = undefined;
      }
      if (!this.deps.fetch) throw new Error('fetch is unavailable');
      const answer = await fetchChangeAnswer(this.deps.fetch, changePollUrl(address, this.changeSequence), this.deps.timers);
      if (this.live) return;
      this.noteSequence(readSequence(answer));
      const changed = isPlainObject(answer) && answer.changed === true;
      if (changed) this.schedulePushRefresh(PUSH_REFRESH_DELAY_MS);
      this.schedulePoll(changed ? POLL_AFTER_CHANGE_MS : pollDelayAfter(answer));
    } catch (error) {
      this.deps.log('Notifications change watch skipped:', error);
      this.schedulePoll(NOTIFICATIONS_REFRESH.changePollRetryMs);
    } finally {
      this.pollBusy = false;
    }
  }

  // "mirevan-notifications-changed": keep the view; a new events address
  // (the feed address changed elsewhere) reconnects and fetches at once.
  handleChanged(payload: unknown): void {
    if (!isPlainObject(payload)) return;
    const before = notificationEventsUrl(this.view);
    this.keep(payload);
    const after = notificationEventsUrl(payload);
    if (after && after !== before) {
      this.closeEvents();
      this.stopPoll();
      void this.connectEvents(payload);
      this.schedulePushRefresh(0);
    }
  }
}
