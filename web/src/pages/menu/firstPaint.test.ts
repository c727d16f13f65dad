import { describe, expect, it } from 'vitest';
import { createFirstPaint, NO_FRAME_MS } from './firstPaint';

// Frames and timers run only when the test says so.
function fakeEnv() {
  const frames: (() => void)[] = [];
  const timers: { callback: () => void; ms: number }[] = [];
  const runTimer = (ms: number) => timers.splice(timers.findIndex((timer) => timer.ms === ms), 1)[0].callback();
  return {
    frames,
    timers,
    runTimer,
    env: {
      requestFrame: (callback: () => void) => void frames.push(callback),
      setTimer: (callback: () => void, ms: number) => void timers.push({ callback, ms }),
    },
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve));

describe('the first paint', () => {
  it('resolves only once a task after the first frame has run, and watches one frame for every caller', async () => {
    const { frames, timers, runTimer, env } = fakeEnv();
    const paint = createFirstPaint(env);
    let done = 0;
    void paint.after().then(() => (done += 1));
    void paint.after().then(() => (done += 1));
    expect(frames).toHaveLength(1);

    frames.shift()!();
    await flush();
    expect([done, paint.painted()]).toEqual([0, false]);

    runTimer(0);
    await flush();
    expect([done, paint.painted()]).toEqual([2, true]);

    // Asked after the paint: at once, with no new frame or timer.
    await paint.after();
    expect([frames.length, timers.length]).toEqual([0, 1]);
  });

  it('goes on without a frame when none comes (a window hidden before its first frame)', async () => {
    const { frames, runTimer, env } = fakeEnv();
    const paint = createFirstPaint(env);
    let done = false;
    void paint.after().then(() => (done = true));
    await flush();
    expect(done).toBe(false);
    runTimer(NO_FRAME_MS);
    await flush();
    expect([done, paint.painted(), frames.length]).toEqual([true, true, 1]);
  });
});
