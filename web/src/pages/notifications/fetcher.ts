// The notifications page's feed fetcher: fetches the feed and hands it to the
// native side, records failures, and follows the feed server's changes
// through the push stream or, while that is not available, the change poll.
// It keeps only its scheduling state; the native side owns the cache, the
// feed address and the back-off. Timers, fetch and the event stream are
// passed in.

import { FeedFollower } from '../../shared/feedFollower';
import { refreshFeedOnce, type FeedRefreshCommands } from '../../shared/feedRefresh';
import type { FeedEventSourceFactory, FeedFetch, FeedTimers } from '../../shared/notificationsFeed';

export type PushStatus = 'fallback' | 'syncing' | 'live';

export interface FetcherSnapshot {
  refreshing: boolean;
  pushStatus: PushStatus;
  // Wall-clock time (ms) at which the last push refresh ended.
  lastPushRefreshAt: number | null;
}

export interface FetcherDeps {
  commands: FeedRefreshCommands;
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
  private refreshCount = 0;
  private disposed = false;
  private readonly follower: FeedFollower;

  constructor(private readonly deps: FetcherDeps) {
    this.follower = new FeedFollower(deps, {
      refreshSoon: (delay, replace) => this.schedulePushRefresh(delay, replace),
      changed: () => this.pushRefresh(),
      status: (status) => this.setPushStatus(status),
    });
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
    let counted = false;
    try {
      const answer = await refreshFeedOnce(this.deps, given, () => {
        counted = true;
        this.refreshCount += 1;
        this.update({ refreshing: true });
      });
      if (answer !== undefined) this.show(answer);
    } catch (error) {
      this.deps.log('Notifications failure state skipped:', error);
    } finally {
      if (counted) {
        this.refreshCount -= 1;
        if (this.refreshCount === 0) this.update({ refreshing: false });
      }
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
    if (this.disposed) return;
    this.follower.follow(view);
  }

  // Whether the change poll is to run (for tests and the page's status).
  get polling(): boolean {
    return this.follower.polling;
  }

  // Stops the stream, the poll and a pending refresh; nothing starts again
  // until `resume`.
  dispose(): void {
    this.follower.stop();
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
