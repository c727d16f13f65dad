import { describe, expect, it } from 'vitest';
import { createFirstPaint } from './firstPaint';

// Frames and tasks run only when the test says so.
function fakeEnv() {
  const frames: (() => void)[] = [];
  const tasks: (() => void)[] = [];
  return {
    frames,
    tasks,
    env: { requestFrame: (callback: () => void) => void frames.push(callback), setTimer: (callback: () => void) => void tasks.push(callback) },
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve));

describe('the first paint', () => {
  it('resolves only once a task after the first frame has run, and watches one frame for every caller', async () => {
    const { frames, tasks, env } = fakeEnv();
    const paint = createFirstPaint(env);
    let done = 0;
    void paint.after().then(() => (done += 1));
    void paint.after().then(() => (done += 1));
    expect(frames).toHaveLength(1);

    frames.shift()!();
    await flush();
    expect([done, paint.painted()]).toEqual([0, false]);

    tasks.shift()!();
    await flush();
    expect([done, paint.painted()]).toEqual([2, true]);

    // Asked after the paint: at once, with no new frame.
    await paint.after();
    expect([frames.length, tasks.length]).toEqual([0, 0]);
  });
});
