import { describe, expect, it, vi } from 'vitest';
import { computeLayout, type LayoutInput, type LayoutRecord, type LayoutScene } from './layout';
import { LayoutEngine, withHiddenStage, type LayoutEngineState, type WindowRect } from './layoutEngine';
import { worldFromRect } from './world';

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// A host over the real layout maths with a window move that settles only
// when the test says so.
function harness(options: { failMoves?: boolean } = {}) {
  const state: LayoutEngineState = {
    mode: 'free',
    lastLayout: null,
    layoutBusy: false,
    layoutPromise: null,
    layoutDirty: false,
    layoutPendingTransaction: null,
    skipNextStructuralHide: false,
  };
  const scene: LayoutScene = {
    world: worldFromRect(0, 0, 1280, 800),
    x: 100,
    y: 600,
    spriteWidth: 153.6,
    spriteHeight: 166.4,
    layout: { margin: 24, bubbleWidth: 165.2, bubbleHeight: 61.6, bubbleScale: 0.7, bubbleTextSize: 12, bubbleGap: 16, bubbleTop: 44 },
    bubble: null,
    chatIndicator: false,
    chatHistory: false,
    teleport: null,
    gameRects: [],
  };
  const moves: WindowRect[] = [];
  const pending: (() => void)[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  let hidden = false;
  const applied: LayoutRecord[] = [];
  const inputs: LayoutInput[] = [];
  const hides: string[] = [];
  const log = { debug: vi.fn() };
  const engine = new LayoutEngine(state, {
    computeLayout: () => computeLayout(scene),
    applyLayout: (layout) => applied.push(layout),
    moveWindow: (rect) => {
      moves.push(rect);
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      return new Promise<void>((resolve, reject) => {
        pending.push(() => {
          inFlight -= 1;
          if (options.failMoves) reject(new Error('no window'));
          else resolve();
        });
      });
    },
    withHiddenStage: (action) =>
      withHiddenStage(
        {
          hidden: () => hidden,
          hide: () => {
            hidden = true;
            hides.push('hide');
          },
          show: () => {
            hidden = false;
          },
          nextPaint: () => Promise.resolve(),
        },
        action,
      ),
    stageHidden: () => hidden,
    teleportRunning: () => false,
    beforeWindowMove: () => undefined,
    applyInput: (input) => inputs.push(input),
    log,
  });
  const settle = async () => {
    await flush();
    pending.shift()?.();
    await flush();
  };
  return { state, scene, engine, moves, applied, inputs, hides, log, settle, maxInFlight: () => maxInFlight };
}

describe('the layout engine', () => {
  it('merges requests made while a move is in flight into one move from the newest position', async () => {
    const h = harness();
    const first = h.engine.requestLayout({ reason: 'boot', priority: 'interactive' });
    await flush();
    expect(h.moves).toHaveLength(1);

    const deferred: Promise<boolean>[] = [];
    for (let step = 1; step <= 10; step += 1) {
      h.scene.x = 100 + step * 5;
      deferred.push(h.engine.requestLayout({ reason: 'pal-drag', visibility: 'visible', priority: 'background' }));
    }
    expect(await Promise.all(deferred)).toEqual(new Array(10).fill(false));
    expect(h.state.layoutDirty).toBe(true);
    expect(h.state.layoutPendingTransaction).toMatchObject({ reason: 'pal-drag', priority: 'background' });

    await h.settle();
    expect(await first).toBe(true);
    // One further move, computed from x = 150: round(150 - 24).
    expect(h.moves).toHaveLength(2);
    expect(h.moves[1]).toMatchObject({ x: 126, y: 576, width: 202, height: 215 });
    await h.settle();
    expect(h.moves).toHaveLength(2);
    expect(h.maxInFlight()).toBe(1);
    expect(h.state.layoutBusy).toBe(false);
    expect(h.state.layoutDirty).toBe(false);
  });

  it('lets a request that waits for readiness lay out after the move, from the state at that time', async () => {
    const h = harness();
    void h.engine.requestLayout({ reason: 'boot' });
    await flush();
    const waiting = h.engine.requestLayout({ reason: 'resize', waitForReady: true, visibility: 'visible' });
    h.scene.x = 400;
    await h.settle();
    await flush();
    expect(h.moves.map((move) => move.x)).toEqual([76, 376]);
    await h.settle();
    expect(await waiting).toBe(true);
    expect(h.maxInFlight()).toBe(1);
  });

  it('writes the layout but sends no move when nothing changed', async () => {
    const h = harness();
    const boot = h.engine.requestLayout({});
    await h.settle();
    await boot;
    expect(await h.engine.requestLayout({ reason: 'physics-tick', priority: 'background' })).toBe(true);
    expect(h.moves).toHaveLength(1);
    expect(h.applied).toHaveLength(2);
  });

  it('logs a failed move and keeps working', async () => {
    const h = harness({ failMoves: true });
    const boot = h.engine.requestLayout({});
    await h.settle();
    expect(await boot).toBe(true);
    expect(h.log.debug).toHaveBeenCalledWith('Pet window move failed:', expect.any(Error));
    expect(h.state.layoutBusy).toBe(false);
    h.scene.x = 500;
    const next = h.engine.requestLayout({});
    await h.settle();
    expect(await next).toBe(true);
    expect(h.moves).toHaveLength(2);
  });

  it('applies the request input only when the layout was applied', async () => {
    const h = harness();
    void h.engine.requestLayout({ input: 'focus-chat' });
    await flush();
    expect(await h.engine.requestLayout({ input: 'focus-play' })).toBe(false);
    expect(h.inputs).toEqual([]);
    await h.settle();
    await h.settle();
    // The first applied when its move settled; the deferred one when its
    // pending layout ran (nothing had changed, so no second move).
    expect([...h.inputs].sort()).toEqual(['focus-chat', 'focus-play']);
    expect(h.moves).toHaveLength(1);
  });

  it('hides the stage for a hidden request even in play mode', async () => {
    const h = harness();
    h.state.mode = 'play';
    const done = h.engine.requestLayout({ reason: 'bubble-close', visibility: 'hidden' });
    await h.settle();
    expect(await done).toBe(true);
    expect(h.hides).toEqual(['hide']);
  });

  it.each([
    // request, mode, hides
    [{}, 'free', 1],
    [{ visibility: 'visible' }, 'free', 0],
    [{}, 'play', 0],
  ] as const)('hides a structural change for %j in %s mode %s time(s)', async (request, mode, hides) => {
    const h = harness();
    const boot = h.engine.requestLayout({ visibility: 'visible' });
    await h.settle();
    await boot;
    h.state.mode = mode;
    h.scene.bubble = { placement: 'side', width: 165.2, height: 61.6, composer: false };
    const next = h.engine.requestLayout(request);
    await h.settle();
    expect(await next).toBe(true);
    expect(h.hides).toHaveLength(hides);
  });

  it('clears the skip-hide mark at the next structural change without hiding', async () => {
    const h = harness();
    const boot = h.engine.requestLayout({ visibility: 'visible' });
    await h.settle();
    await boot;
    h.state.skipNextStructuralHide = true;
    h.scene.bubble = { placement: 'side', width: 165.2, height: 61.6, composer: false };
    const next = h.engine.requestLayout({});
    await h.settle();
    await next;
    expect(h.hides).toHaveLength(0);
    expect(h.state.skipNextStructuralHide).toBe(false);
  });
});
