// The window layout engine. Each layout request computes the layout, writes
// it to the page and, when the window's place or size changed, asks the
// native side to move the window. The move is asynchronous, so at most one is
// in flight: requests that arrive meanwhile are merged into one pending
// request (by priority) that runs when the move settles, or, when they ask
// for it, wait for the move and then lay out from the newest state.

import {
  layoutChanged,
  layoutStructuralChange,
  layoutTransactionShouldHide,
  mergeLayoutTransactions,
  normalizeLayoutTransaction,
  windowSize,
  type LayoutInput,
  type LayoutRecord,
  type LayoutTransaction,
  type NormalizedLayoutTransaction,
} from './layout';

// The engine's part of the pet state.
export interface LayoutEngineState {
  mode: string;
  lastLayout: LayoutRecord | null;
  layoutBusy: boolean;
  layoutPromise: Promise<unknown> | null;
  layoutDirty: boolean;
  layoutPendingTransaction: NormalizedLayoutTransaction | null;
  skipNextStructuralHide: boolean;
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LayoutHost {
  computeLayout(): LayoutRecord;
  // Writes the layout to the page (style variables, classes, window shape).
  applyLayout(layout: LayoutRecord): void;
  // Moves and resizes the window; the engine waits for it to settle.
  moveWindow(rect: WindowRect): Promise<unknown>;
  // Runs an action with the stage hidden (see `withHiddenStage`).
  withHiddenStage<T>(action: () => Promise<T>): Promise<T>;
  stageHidden(): boolean;
  teleportRunning(): boolean;
  // Called before every window move with the layout about to be sent.
  beforeWindowMove(layout: LayoutRecord): void;
  // Applies the input of a request whose layout was applied.
  applyInput(input: LayoutInput): void;
  log: { debug(...args: unknown[]): void };
}

export class LayoutEngine {
  constructor(
    private readonly state: LayoutEngineState,
    private readonly host: LayoutHost,
  ) {}

  // Resolves to true when the layout was applied (with or without a window
  // move), false when it was deferred behind a move in flight or failed.
  async requestLayout(transaction: LayoutTransaction | NormalizedLayoutTransaction = {}): Promise<boolean> {
    const normalized = normalizeLayoutTransaction(transaction);
    let applied: boolean;
    try {
      applied = await this.syncWindow(normalized);
    } catch (error) {
      this.host.log.debug('Layout skipped:', normalized.reason, error);
      return false;
    }
    if (applied) this.host.applyInput(normalized.input);
    return applied;
  }

  async syncWindow(transaction: LayoutTransaction | NormalizedLayoutTransaction): Promise<boolean> {
    const request = normalizeLayoutTransaction(transaction);
    const { state, host } = this;

    if (request.visibility === 'hidden') {
      return host.withHiddenStage(() =>
        this.syncWindow({ ...request, visibility: 'visible', skipHiddenLayout: true, waitForReady: true }),
      );
    }

    const layout = host.computeLayout();
    const changed = layoutChanged(state.lastLayout, layout);
    const structural = layoutStructuralChange(state.lastLayout, layout);

    const hide =
      structural &&
      !request.skipHiddenLayout &&
      !host.stageHidden() &&
      layoutTransactionShouldHide(request, {
        mode: state.mode,
        teleportRunning: host.teleportRunning(),
        skipNextStructuralHide: state.skipNextStructuralHide,
      });
    if (hide) {
      return host.withHiddenStage(() => this.syncWindow({ ...request, skipHiddenLayout: true, waitForReady: true }));
    }

    if (state.layoutBusy) {
      if (request.waitForReady) {
        await Promise.resolve(state.layoutPromise).catch(() => undefined);
        return this.syncWindow(request);
      }
      state.layoutDirty = true;
      state.layoutPendingTransaction = mergeLayoutTransactions(state.layoutPendingTransaction, request);
      return false;
    }

    if (state.skipNextStructuralHide && (structural || !state.lastLayout)) state.skipNextStructuralHide = false;

    host.applyLayout(layout);
    if (!changed) return true;

    host.beforeWindowMove(layout);
    state.lastLayout = layout;
    state.layoutBusy = true;
    const move = Promise.resolve()
      .then(() => host.moveWindow({ x: layout.windowX, y: layout.windowY, ...windowSize(layout) }))
      .catch((error: unknown) => host.log.debug('Pet window move failed:', error));
    state.layoutPromise = move;
    try {
      await move;
    } finally {
      state.layoutBusy = false;
      state.layoutPromise = null;
    }
    if (state.layoutDirty) {
      state.layoutDirty = false;
      const pending = state.layoutPendingTransaction;
      state.layoutPendingTransaction = null;
      void this.requestLayout(pending ?? {});
    }
    return true;
  }
}

// The page's hidden-stage switch: a body class that the stylesheet reads, and
// a way to wait until the page has painted.
export interface StageVisibility {
  hidden(): boolean;
  hide(): void;
  show(): void;
  // Resolves after the next painted frame.
  nextPaint(): Promise<void>;
}

// Runs an action with the stage hidden. When this call hides the stage it
// waits two painted frames first (so the hide is on screen before the window
// changes) and two after, then shows the stage again; a call made while the
// stage is already hidden leaves the switch to whoever hid it.
export async function withHiddenStage<T>(stage: StageVisibility, action: () => Promise<T>): Promise<T> {
  const owner = !stage.hidden();
  if (owner) {
    stage.hide();
    await stage.nextPaint();
    await stage.nextPaint();
  }
  try {
    return await action();
  } finally {
    await stage.nextPaint();
    await stage.nextPaint();
    if (owner) stage.show();
  }
}
