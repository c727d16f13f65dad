// The notifications page's feed fetcher: fetches the feed and hands it to the
// native side, records failures, and follows the feed server's changes
// through the push stream or, while that is not available, the change poll.
// It keeps only its scheduling state; the native side owns the cache, the
// feed address and the back-off. Timers, fetch and the event stream are
// passed in.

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
} from '../../shared/notificationsFeed';
import { isPlainObject } from '../../shared/config';

export type PushStatus = 'fallback' | 'syncing' | 'live';

export interface FetcherSnapshot {
  refreshing: boolean;
  pushStatus: PushStatus;
  // Wall-clock time (ms) at which the last push refresh ended.
  lastPushRefreshAt: number | null;
}

export interface FetcherCommands {
  getNotifications(): Promise<unknown>;
  ingestNotificationsFeed(feed: unknown): Promise<unknown>;
  recordNotificationsRefreshFailure(error: string): Promise<unknown>;
}

export interface FetcherDeps {
  commands: FetcherCommands;
  fetch: FeedFetch | null;
  eventSource: FeedEventSourceFactory | null;
  timers: FeedTimers;
  // Wall clock, for the time of the last push refresh.
  now(): number;
  platform: string;
  locale(): string;
  channel?: string;
  // Every view a command returned.
  onView(view: unknown): void;
  // The snapshot changed.
  onChange?(): void;
  log(message: string, detail?: unknown): void;
}

export class NotificationsFetcher {
  private snapshot: FetcherSnapshot = { refreshing: false, pushStatus: 'fallback', lastPushRefreshAt: null };
  private pendingPush: unknown = null;
  private lastSequence: number | undefined;
  private lastChangeUrl = '';
  private view: unknown = null;
  private feedUrl = '';
  private eventsUrl = '';
  private followed = false;
  private stream: FeedEventSource | null = null;
  private waitTimer: unknown = null;
  private pollFallback = false;
  // Bumped whenever the poll stops; an answer of an older poll is dropped.
  private pollRun = 0;
  private pollTimer: unknown = null;
  private refreshCount = 0;
  private disposed = false;
  private readonly retry: StreamRetry;

  constructor(private readonly deps: FetcherDeps) {
    this.retry = new StreamRetry(deps.timers);
  }

  getSnapshot(): FetcherSnapshot {
    return this.snapshot;
  }

  private update(change: Partial<FetcherSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    this.deps.onChange?.();
  }

  private setPushStatus(pushStatus: PushStatus): void {
    if (this.snapshot.pushStatus !== pushStatus) this.update({ pushStatus });
  }

  private show(view: unknown): void {
    this.followView(view);
    this.deps.onView(view);
  }

  // One refresh: the given view's feed address (or the native side's), the
  // feed handed in, any failure recorded. Never rejects.
  async refresh(given?: unknown): Promise<void> {
    let view = given;
    if (view === undefined || view === null) {
      try {
        view = await this.deps.commands.getNotifications();
      } catch (error) {
        this.deps.log('Notifications refresh skipped:', error);
        return;
      }
    }
    const feedUrl = isPlainObject(view) && typeof view.feedUrl === 'string' ? view.feedUrl : '';
    if (!feedUrl) return;
    this.refreshCount += 1;
    this.update({ refreshing: true });
    try {
      let answer: unknown;
      try {
        if (!this.deps.fetch) throw new Error('fetch is unavailable');
        const url = feedUrlWithContext(feedUrl, { platform: this.deps.platform, locale: this.deps.locale(), channel: this.deps.channel });
        const feed = await fetchFeedDocument(this.deps.fetch, url, this.deps.timers, (count) =>
          this.deps.log('Notifications feed items left out (nested too deeply):', count),
        );
        answer = await this.deps.commands.ingestNotificationsFeed(feed);
      } catch (error) {
        answer = await this.deps.commands.recordNotificationsRefreshFailure(failureText(error));
      }
      this.show(answer);
    } catch (error) {
      this.deps.log('Notifications failure state skipped:', error);
    } finally {
      this.refreshCount -= 1;
      if (this.refreshCount === 0) this.update({ refreshing: false });
    }
  }

  private async pushRefresh(): Promise<void> {
    this.setPushStatus('syncing');
    await this.refresh();
    this.update({ lastPushRefreshAt: this.deps.now(), pushStatus: 'live' });
  }

  private schedulePushRefresh(delay: number, replace: boolean): void {
    if (this.disposed) return;
    if (!replace && this.pendingPush !== null) return;
    if (this.pendingPush !== null) this.deps.timers.clearTimer(this.pendingPush);
    this.pendingPush = this.deps.timers.setTimer(() => {
      this.pendingPush = null;
      void this.pushRefresh();
    }, delay);
  }

  // A new view: the stream and the poll follow its addresses.
  followView(view: unknown): void {
    if (this.disposed || !isPlainObject(view)) return;
    this.view = view;
    const feedUrl = typeof view.feedUrl === 'string' ? view.feedUrl : '';
    const eventsUrl = typeof view.eventsUrl === 'string' ? view.eventsUrl : '';
    if (this.followed && feedUrl === this.feedUrl && eventsUrl === this.eventsUrl) return;
    this.followed = true;
    this.feedUrl = feedUrl;
    this.eventsUrl = eventsUrl;
    this.openStream();
  }

  private clearWait(): void {
    if (this.waitTimer !== null) this.deps.timers.clearTimer(this.waitTimer);
    this.waitTimer = null;
  }

  private startWait(delay: number): void {
    this.clearWait();
    this.waitTimer = this.deps.timers.setTimer(() => {
      this.waitTimer = null;
      this.setPollFallback(true);
    }, delay);
  }

  private closeStream(): void {
    this.clearWait();
    this.retry.cancel();
    const stream = this.stream;
    this.stream = null;
    try {
      stream?.close();
    } catch (error) {
      this.deps.log('Notifications event stream close skipped:', error);
    }
  }

  private openStream(): void {
    this.closeStream();
    // A poll that runs starts over on the new addresses.
    this.stopPoll();
    this.pollFallback = false;
    const address = notificationEventsUrl(this.view);
    if (!this.deps.eventSource || !address) {
      this.setPollFallback(true);
      return;
    }
    this.setPushStatus('fallback');
    if (!this.connectStream(address)) {
      this.setPollFallback(true);
      return;
    }
    this.startWait(EVENT_HELLO_TIMEOUT_MS);
  }

  // Opens the stream on the address and follows its events; false when it
  // cannot be opened. After an error the stream is opened again here, later
  // each time (the push status, the wait and the poll go on meanwhile).
  private connectStream(address: string): boolean {
    let stream: FeedEventSource;
    try {
      stream = this.deps.eventSource!(address);
    } catch (error) {
      this.deps.log('Notifications event stream skipped:', error);
      return false;
    }
    this.stream = stream;
    const current = () => this.stream === stream;
    stream.addEventListener('hello', (event) => {
      if (!current()) return;
      this.noteSequence(readSequence(event.data));
      this.retry.succeeded();
      this.clearWait();
      this.setPollFallback(false);
      this.setPushStatus('live');
    });
    stream.addEventListener('feed-updated', (event) => {
      if (!current()) return;
      this.noteSequence(readSequence(event.data));
      this.retry.succeeded();
      this.setPollFallback(false);
      this.schedulePushRefresh(PUSH_REFRESH_DELAY_MS, true);
    });
    stream.addEventListener('error', () => {
      if (!current()) return;
      this.deps.log('Notifications event stream reconnecting:', address);
      this.setPushStatus('fallback');
      this.startWait(EVENT_ERROR_DELAY_MS);
      this.schedulePushRefresh(EVENT_ERROR_DELAY_MS, false);
      this.retry.failed(address, stream, () => {
        if (!current()) return;
        this.stream = null;
        if (!this.connectStream(address)) this.setPollFallback(true);
      });
    });
    return true;
  }

  private noteSequence(sequence: number | undefined): void {
    if (sequence !== undefined) this.lastSequence = sequence;
  }

  private setPollFallback(on: boolean): void {
    if (this.disposed || on === this.pollFallback) return;
    this.pollFallback = on;
    if (on) void this.poll(this.pollRun);
    else this.stopPoll();
  }

  private stopPoll(): void {
    this.pollRun += 1;
    if (this.pollTimer !== null) this.deps.timers.clearTimer(this.pollTimer);
    this.pollTimer = null;
  }

  private pollAgain(run: number, delay: number): void {
    if (run !== this.pollRun) return;
    this.pollTimer = this.deps.timers.setTimer(() => {
      this.pollTimer = null;
      void this.poll(run);
    }, delay);
  }

  private async poll(run: number): Promise<void> {
    const address = notificationChangesUrl(this.view);
    if (!address || !this.deps.fetch) return;
    if (address !== this.lastChangeUrl) {
      this.lastChangeUrl = address;
      this.lastSequence = undefined;
    }
    let answer: unknown;
    try {
      answer = await fetchChangeAnswer(this.deps.fetch, changePollUrl(address, this.lastSequence), this.deps.timers);
    } catch (error) {
      if (run !== this.pollRun) return;
      this.deps.log('Notifications change watch skipped:', error);
      this.setPushStatus('fallback');
      this.pollAgain(run, CHANGE_POLL_RETRY_MS);
      return;
    }
    if (run !== this.pollRun) return;
    this.noteSequence(readSequence(answer));
    if (isPlainObject(answer) && answer.changed === true) {
      await this.pushRefresh();
      this.pollAgain(run, POLL_AFTER_CHANGE_MS);
      return;
    }
    this.setPushStatus('live');
    this.pollAgain(run, pollDelayAfter(answer));
  }

  // Whether the change poll is to run (for tests and the page's status).
  get polling(): boolean {
    return this.pollFallback;
  }

  // Stops the stream, the poll and a pending refresh; nothing starts again
  // until `resume`.
  dispose(): void {
    this.closeStream();
    this.stopPoll();
    this.pollFallback = false;
    this.followed = false;
    if (this.pendingPush !== null) this.deps.timers.clearTimer(this.pendingPush);
    this.pendingPush = null;
    this.disposed = true;
  }

  // Takes up the work again after `dispose` (a component mounted again); the
  // next view opens the stream.
  resume(): void {
    this.disposed = false;
  }
}
