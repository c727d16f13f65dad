import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clampTeleportTarget,
  createTeleport,
  cursorTarget,
  runTeleportStart,
  stepTeleport,
  teleportCompletion,
  teleportVisual,
  type Teleport,
} from './teleport';
import { PAL, WORLD } from './testFixtures';

const from = { x: 100, y: 200 };
const to = { x: 900, y: 500 };
const started = (duration = 520, options = {}) => Object.assign(createTeleport(from, to, duration, options), { started: true });

describe('teleport steps', () => {
  it.each([
    ['one long frame', [10]],
    ['a frame of exactly the duration', [0.52]],
    ['many small frames', Array.from({ length: 11 }, () => 0.05)],
  ])('completes with %s', (_name, frames) => {
    const teleport = started();
    const steps = frames.map((delta) => stepTeleport(teleport, delta));
    expect(steps.slice(0, -1).some((step) => step.completed)).toBe(false);
    expect(steps.at(-1)).toEqual({ waiting: false, completed: true, visual: { position: to, scale: 1, opacity: 1 } });
  });

  it('counts the time since its start when the frames were held back, not the clamped frame times', () => {
    const teleport = Object.assign(started(), { startedAt: 1000 });
    // Frames 200 and 400 ms apart, each clamped to 50 ms by the frame loop.
    expect(stepTeleport(teleport, 0.05, 1200)).toMatchObject({ completed: false, visual: { position: from } });
    expect(teleport.elapsed).toBe(200);
    expect(stepTeleport(teleport, 0.05, 1600).completed).toBe(true);
    // Without the page time, or before the clock started, only the frame times count.
    const plain = started();
    expect(stepTeleport(plain, 0.05, 5000).completed).toBe(false);
    expect(plain.elapsed).toBe(50);
    const earlyFrame = Object.assign(started(), { startedAt: 1000 });
    stepTeleport(earlyFrame, 0.05, 990);
    expect(earlyFrame.elapsed).toBe(50);
  });

  it('holds a teleport that has not started and does not run its clock', () => {
    const teleport = createTeleport(from, to, 520);
    expect(stepTeleport(teleport, 1)).toEqual({ waiting: true, visual: null, completed: false });
    expect(teleport.elapsed).toBe(0);
  });

  it.each([
    [0, from, 1, 1],
    [0.23, from, 1 - 0.94 * 0.125, 0.57],
    [0.46, to, 0.06, 0.08],
    [0.5, to, 0.06, 0.08],
    [0.54, to, 0.06, 0.12],
    [1, to, 1, 1],
  ])('at progress %f the pet is at %j with scale %f and opacity %f', (progress, position, scale, opacity) => {
    const visual = teleportVisual({ from, to }, progress);
    expect(visual.position).toEqual(position);
    expect(visual.scale).toBeCloseTo(scale);
    expect(visual.opacity).toBeCloseTo(opacity);
  });

  it('never scales the pet above 1 though the easing overshoots', () => {
    for (let p = 0.54; p <= 1; p += 0.01) expect(teleportVisual({ from, to }, p).scale).toBeLessThanOrEqual(1);
    expect(teleportVisual({ from, to }, 0.8).scale).toBe(1);
  });

  it('reports the completion actions and the arrival message', () => {
    expect(teleportCompletion(started(520, { onComplete: 'free' }))).toEqual({
      position: to,
      finishEnterFree: true,
      openChatComposer: false,
      message: null,
    });
    const arrival = teleportCompletion(started(520, { onComplete: 'standby-chat', messageOnComplete: '这里', messageDurationMs: 3000 }));
    expect(arrival).toMatchObject({ openChatComposer: true, message: { text: '这里', placement: 'top', durationMs: 3000, sessionId: null } });
  });
});

describe('teleport targets', () => {
  it.each([
    [{ x: 500, y: 500 }, { x: 500, y: 500 }],
    [{ x: -400, y: -50 }, { x: 0, y: 0 }],
    [{ x: 1900, y: 1070 }, { x: 1920 - PAL.width, y: 1080 - PAL.height }],
  ])('clamps %j to %j', (target, clamped) => {
    expect(clampTeleportTarget(target, WORLD, PAL.width, PAL.height)).toEqual(clamped);
  });

  it.each([
    ['the cursor', { available: true, x: 1000, y: 600 }, { screenX: 5, screenY: 5 }, { x: 925, y: 520 }],
    ['the last pointer when the cursor is unavailable', { available: false }, { screenX: 400, screenY: 300 }, { x: 325, y: 220 }],
    ['the last pointer without an answer', null, { screenX: 400, screenY: 300 }, { x: 325, y: 220 }],
    ['its own place without either', null, null, from],
  ])('centres the pet on %s', (_name, answer, pointer, target) => {
    expect(cursorTarget(answer, pointer, from, PAL.width, PAL.height)).toEqual(target);
  });
});

describe('teleport start', () => {
  afterEach(() => vi.useRealTimers());
  const timers = { setTimer: (cb: () => void, ms: number) => setTimeout(cb, ms), clearTimer: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };

  it('starts the clock after the layout and the paint', async () => {
    const teleport = createTeleport(from, to, 520);
    teleport.elapsed = 40;
    const reveal = vi.fn();
    const ok = await runTeleportStart(teleport, () => teleport, { layout: async () => true, nextPaint: async () => {}, reveal }, () => 0, timers);
    expect(ok).toBe(true);
    expect([teleport.started, teleport.elapsed, reveal.mock.calls.length]).toEqual([true, 0, 1]);
  });

  it('starts anyway when the window move never settles, within the limit', async () => {
    vi.useFakeTimers();
    const teleport = createTeleport(from, to, 520);
    const gaveUp = vi.fn();
    const start = runTeleportStart(
      teleport,
      () => teleport,
      { layout: () => new Promise(() => {}), nextPaint: () => new Promise(() => {}), reveal: () => {}, gaveUp },
      () => Date.now(),
      timers,
      2500,
    );
    await vi.advanceTimersByTimeAsync(2499);
    expect(teleport.started).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await start).toBe(true);
    expect(teleport.started).toBe(true);
    expect(gaveUp.mock.calls).toEqual([['layout'], ['paint']]);
    // The started teleport then ends in its normal time and frees the shortcuts.
    expect(stepTeleport(teleport, 0.6).completed).toBe(true);
  });

  it('does not start a teleport that was replaced meanwhile', async () => {
    const teleport = createTeleport(from, to, 520);
    let current: Teleport | null = teleport;
    const ok = await runTeleportStart(
      teleport,
      () => current,
      { layout: async () => { current = null; }, nextPaint: async () => {}, reveal: () => {} },
      () => 0,
      timers,
    );
    expect([ok, teleport.started]).toEqual([false, false]);
  });
});
