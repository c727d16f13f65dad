import { afterEach, describe, expect, it, vi } from 'vitest';
import { startBubbleMessage } from './bubbleTiming';
import { physicsStepFor, restoreRuntimeState, snapshotRuntimeState } from './modes';
import { modeScene } from './testFixtures';

describe('standby and back', () => {
  it('teleports to the cursor, then home, and starts free mode on arrival', async () => {
    const scene = modeScene({ cursor: { available: true, x: 1000, y: 600 } });
    const { state, modes } = scene;
    Object.assign(state, { x: 300, y: 900 });
    startBubbleMessage(state, 0, { durationMs: 3000, placement: 'top' });

    expect(await modes.guarded(() => modes.enterStandby())).toBe(true);
    expect(state.modeTransitionBusy).toBe(false);
    expect([state.mode, state.behavior, state.edge, state.bubbleVisible, state.bubblePlacement]).toEqual(['standby', 'floating', 'floating', false, 'side']);
    expect(state.standbyReturnTarget).toEqual({ x: 300, y: 900 });
    scene.arrive();
    expect({ x: state.x, y: state.y }).toEqual({ x: 925, y: 520 });
    expect(scene.calls).toContain('openComposer');

    expect(await modes.guarded(() => modes.enterFree())).toBe(true);
    expect(state.mode).toBe('standby'); // until the return teleport arrives
    scene.arrive();
    expect([state.mode, state.x, state.y, state.standbyReturnTarget, state.action]).toEqual(['free', 300, 900, null, 'reviewed']);
    expect(state.celebrateUntil).toBe(1000 + 720);
    expect(scene.calls).toEqual(expect.arrayContaining(['startFreeFallOrAttach', 'setRunDirection:1', 'layout:free-enter']));
  });

  it('enters standby in place when neither cursor nor pointer is known', async () => {
    const scene = modeScene({ cursor: null });
    Object.assign(scene.state, { x: 40, y: 50 });
    await scene.modes.guarded(() => scene.modes.enterStandby());
    expect(scene.state.mode).toBe('standby');
    expect(scene.state.teleport).toMatchObject({ from: { x: 40, y: 50 }, to: { x: 40, y: 50 } });
  });
});

describe('play round trips', () => {
  it('from standby and back returns to the same place with the same bubble, without a teleport', async () => {
    const scene = modeScene({ cursor: { available: true, x: 800, y: 400 } });
    const { state, modes } = scene;
    await modes.guarded(() => modes.enterStandby());
    scene.arrive();
    startBubbleMessage(state, 1000, { durationMs: 4000, placement: 'top', sessionId: 'chat-7' });
    scene.bubbleText.value = '回答在这里';
    const before = snapshotRuntimeState(state, scene.bubbleText.value);

    expect(modes.enterPlayMode()).toBe(true);
    expect([state.mode, state.bubbleVisible, state.playGame.active]).toEqual(['play', false, true]);
    expect(scene.calls).toContain('release:false'); // a floating pet drops without wall seeking
    Object.assign(state, { x: 10, y: 20, edge: 'floor', behavior: 'attached' });
    scene.bubbleText.value = '游戏里的话';

    expect(modes.exitPlayMode()).toBe(true);
    expect(snapshotRuntimeState(state, scene.bubbleText.value)).toEqual(before);
    expect([state.teleport, state.playDesktopSnapshot, state.playGame.active]).toEqual([null, null, false]);
  });

  it('resumes play where it was left, and leaving restores the newer free-mode place', () => {
    const edges = { 'desk:floor': { id: 'desk:floor' } };
    const scene = modeScene({ edges });
    const { state, modes } = scene;
    Object.assign(state, { x: 100, y: 900, attachedEdge: edges['desk:floor'] });
    modes.enterPlayMode();
    Object.assign(state, { x: 700, y: 300 });
    modes.exitPlayMode();
    expect([state.mode, state.x, state.y, state.attachedEdge]).toEqual(['free', 100, 900, edges['desk:floor']]);

    Object.assign(state, { x: 1500, y: 900 });
    modes.enterPlayMode();
    expect([state.mode, state.x, state.y]).toEqual(['play', 700, 300]);
    modes.exitPlayMode();
    expect([state.mode, state.x, state.y]).toEqual(['free', 1500, 900]);
  });

  it('does not re-attach an edge that vanished during play', () => {
    const edges: Record<string, Record<string, unknown>> = { 'win:9:top': { id: 'win:9:top' } };
    const scene = modeScene({ edges });
    Object.assign(scene.state, { attachedEdge: edges['win:9:top'] });
    scene.modes.enterPlayMode();
    delete edges['win:9:top'];
    scene.modes.exitPlayMode();
    expect(scene.state.attachedEdge).toBeNull();
  });

  it('a restored countdown that already ran out is kept as absolute time', () => {
    const scene = modeScene();
    startBubbleMessage(scene.state, 0, { durationMs: 2000 });
    const snapshot = snapshotRuntimeState(scene.state, 'x');
    startBubbleMessage(scene.state, 0, {});
    restoreRuntimeState(scene.state, snapshot, () => null, 1);
    expect(scene.state.bubbleAutoHideAt).toBe(2000);
    expect(restoreRuntimeState(scene.state, null, () => null, 1)).toBeNull();
  });

  it.each([
    ['entering', 'free' as const],
    ['leaving', 'play' as const],
  ])('refuses %s play during a teleport', (_name, mode) => {
    const scene = modeScene();
    scene.state.mode = mode;
    scene.state.teleport = { from: { x: 0, y: 0 }, to: { x: 0, y: 0 } };
    expect(scene.modes.enterPlayMode()).toBe(false);
    expect(scene.modes.exitPlayMode()).toBe(false);
    expect(scene.state.mode).toBe(mode);
  });
});

describe('busy guard', () => {
  afterEach(() => vi.useRealTimers());

  it('stops waiting for a cursor answer that never comes and uses the last pointer', async () => {
    vi.useFakeTimers();
    const scene = modeScene({ deferCursor: true });
    scene.state.lastPointer = { screenX: 400, screenY: 300, x: 0, y: 0 };
    const pending = scene.modes.guarded(() => scene.modes.enterStandby());
    await vi.advanceTimersByTimeAsync(999);
    expect(scene.state.modeTransitionBusy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toBe(true);
    expect(scene.state.modeTransitionBusy).toBe(false);
    expect(scene.state.teleport?.to).toEqual({ x: 325, y: 220 });
  });

  it('refuses a second change while the first awaits the cursor', async () => {
    const scene = modeScene({ deferCursor: true });
    const { state, modes } = scene;
    const first = modes.guarded(() => modes.enterStandby());
    expect(state.modeTransitionBusy).toBe(true);
    expect(await modes.guarded(() => modes.enterStandby())).toBe(false);
    scene.answerCursor({ available: true, x: 500, y: 500 });
    expect(await first).toBe(true);
    expect([state.mode, state.modeTransitionBusy, scene.calls.filter((c) => c.startsWith('teleport')).length]).toEqual(['standby', false, 1]);
  });

  it('abandons the standby entry when the mode changed while it waited', async () => {
    const scene = modeScene({ deferCursor: true });
    const pending = scene.modes.enterStandby(); // unguarded caller
    scene.modes.enterPlayMode();
    scene.answerCursor({ available: true, x: 500, y: 500 });
    expect(await pending).toBe(false);
    expect([scene.state.mode, scene.state.teleport, scene.state.standbyReturnTarget]).toEqual(['play', null, null]);
  });

  it('clears the flag and logs when a change fails', async () => {
    const scene = modeScene();
    expect(await scene.modes.guarded(() => Promise.reject(new Error('boom')))).toBe(false);
    expect(scene.state.modeTransitionBusy).toBe(false);
  });
});

describe('physics dispatcher', () => {
  it.each([
    [{ dragging: {}, teleport: { from: { x: 0, y: 0 }, to: { x: 0, y: 0 } }, mode: 'play' as const }, 'drag'],
    [{ dragging: null, teleport: { from: { x: 0, y: 0 }, to: { x: 0, y: 0 } }, mode: 'play' as const }, 'teleport'],
    [{ dragging: null, teleport: null, mode: 'standby' as const }, 'standby'],
    [{ dragging: null, teleport: null, mode: 'free' as const }, 'free'],
  ])('%j runs the %s step', (state, step) => {
    expect(physicsStepFor(state)).toBe(step);
  });
});
