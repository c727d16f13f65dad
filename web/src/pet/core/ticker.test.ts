import { describe, expect, it, vi } from 'vitest';
import { fixedSteps, frameDelta, STEP_INTERVAL_MS, Ticker, type TickerHost } from './ticker';

// A loop over a manual frame queue and timer list.
function loop(overrides: Partial<TickerHost> = {}) {
  const frames: ((now: number) => void)[] = [];
  const timers: { ms: number; callback: () => void }[] = [];
  const steps: number[] = [];
  const host: TickerHost = {
    requestFrame: (callback) => frames.push(callback),
    setTimer: (callback, ms) => {
      const timer = { ms, callback };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => void timers.splice(timers.indexOf(handle as never), 1),
    step: (delta) => void steps.push(delta),
    nextFrameAt: (now) => now,
    onError: vi.fn(),
    ...overrides,
  };
  const ticker = new Ticker(host);
  const runFrame = (now: number) => {
    const due = frames.splice(0);
    for (const frame of due) frame(now);
  };
  return { ticker, host, frames, timers, steps, runFrame };
}

describe('the frame loop', () => {
  it.each([
    // previous, now -> seconds
    [undefined, 1000, 0], // the first frame has no step
    [1000, 1016, 0.016],
    [1000, 3000, 0.05], // a 2-second stall advances by 50 ms only
    [1000, 990, 0], // a clock going back never gives a negative step
  ])('steps from %s to %s by %s s', (previous, now, delta) => {
    expect(frameDelta(previous, now)).toBeCloseTo(delta, 9);
  });

  it('asks for the next frame even when a step throws', () => {
    let count = 0;
    const l = loop({
      step: () => {
        count += 1;
        if (count === 2) throw new Error('broken step');
      },
    });
    l.ticker.start();
    l.ticker.start(); // a second start does not start a second loop
    expect(l.frames).toHaveLength(1);
    for (const now of [0, 16, 32]) l.runFrame(now);
    expect(l.frames).toHaveLength(1);
    expect(count).toBe(3);
    expect(l.host.onError).toHaveBeenCalledTimes(1);
  });

  it('keeps running when the error report or the scheduling question throws', () => {
    const l = loop({
      step: () => {
        throw new Error('broken step');
      },
      nextFrameAt: () => {
        throw new Error('broken question');
      },
      onError: () => {
        throw new Error('broken report');
      },
    });
    l.ticker.start();
    l.runFrame(0);
    expect(l.frames).toHaveLength(1);
  });

  it('sleeps until shortly before the next frame is needed, then steps by the time slept', () => {
    let needAt = 0;
    const l = loop({ nextFrameAt: (now) => Math.max(now, needAt) });
    l.ticker.start();
    l.runFrame(1000);
    needAt = 1200;
    l.runFrame(1016);
    // 184 ms to wait: a timer, no frame asked for.
    expect(l.frames).toHaveLength(0);
    expect(l.timers.map((timer) => timer.ms)).toEqual([184]);
    expect(l.ticker.sleeping).toBe(true);
    l.timers.shift()?.callback();
    expect(l.frames).toHaveLength(1);
    l.runFrame(1200);
    expect(l.steps.at(-1)).toBeCloseTo(0.184, 9);
    // A stall on top of the sleep still counts 50 ms at most.
    needAt = 1300;
    l.runFrame(1216);
    l.timers.shift()?.callback();
    l.runFrame(5000);
    expect(l.steps.at(-1)).toBeCloseTo(0.134, 9);
  });

  it.each([
    [20, false], // within about one display frame: no sleep
    [33, true], // two display frames away: a timer
    [10_000, true], // far away: a sleep of at most one second
  ])('with the next frame %s ms away sleeps: %s', (wait, sleeps) => {
    const l = loop({ nextFrameAt: (now) => now + wait });
    l.ticker.start();
    l.runFrame(0);
    expect(l.ticker.sleeping).toBe(sleeps);
    if (sleeps) expect(l.timers[0].ms).toBe(Math.min(wait, 1000));
  });

  it.each([
    // shown, clock -> stepped from the timer
    [true, true, true],
    [false, true, false], // a hidden page waits for its animation frame
    [true, false, false], // no clock: always an animation frame
  ])('after a sleep with the page shown %s and a clock %s steps from the timer: %s', (shown, clock, direct) => {
    let time = 1000;
    let needAt = 1000;
    const l = loop({
      nextFrameAt: (now) => Math.max(now, needAt),
      ...(clock ? { now: () => time } : {}),
      visible: () => shown,
    });
    l.ticker.start();
    l.runFrame(1000);
    needAt = 1100;
    l.runFrame(1016);
    time = 1101;
    needAt = 1300;
    const before = l.steps.length;
    l.timers.shift()?.callback();
    expect(l.steps.length - before).toBe(direct ? 1 : 0);
    expect(l.frames).toHaveLength(direct ? 0 : 1);
    if (!direct) l.runFrame(1101);
    expect(l.steps.at(-1)).toBeCloseTo(0.085, 9);
    // Either way the loop sleeps on from the step's time.
    expect(l.timers.map((timer) => timer.ms)).toEqual([199]);
  });

  it('takes the next animation frame at once when woken', () => {
    const l = loop({ nextFrameAt: (now) => now + 500 });
    l.ticker.start();
    l.runFrame(0);
    l.ticker.wake();
    expect(l.timers).toHaveLength(0);
    expect(l.frames).toHaveLength(1);
    l.ticker.wake(); // already awake: no second frame
    expect(l.frames).toHaveLength(1);
    l.runFrame(100);
    expect(l.steps.at(-1)).toBeCloseTo(0.1, 9);
  });

  // Every animation frame is a rendering update of the web view, so a wake
  // with a clock steps from a timer and asks for a frame only when the step
  // leaves one due.
  it.each([
    // next frame after the wake's step (ms from then) -> animation frames asked
    [500, 0],
    [0, 1],
  ])('woken with a clock, the next frame %s ms after its step, asks for %s animation frames', (needIn, frames) => {
    let time = 0;
    let needAt = 500;
    const l = loop({ nextFrameAt: (now) => Math.max(now, needAt), now: () => time, visible: () => true });
    l.ticker.start();
    l.runFrame(0);
    time = 100;
    needAt = 100 + needIn;
    const set = vi.spyOn(l.host, 'setTimer');
    const cleared = vi.spyOn(l.host, 'clearTimer');
    l.ticker.wake();
    l.ticker.wake(); // two wakes before the step: one step, one timer set
    expect(l.frames).toHaveLength(0);
    expect(l.timers.map((timer) => timer.ms)).toEqual([0]);
    expect([set.mock.calls.length, cleared.mock.calls.length]).toEqual([1, 1]);
    l.timers.shift()?.callback();
    expect(l.steps).toHaveLength(2);
    expect(l.steps.at(-1)).toBeCloseTo(0.1, 9);
    expect(l.frames).toHaveLength(frames);
    expect(l.ticker.sleeping).toBe(frames === 0);
  });
  // Steps that draw nothing (a game another process draws) run from a timer
  // at the display's rate: an animation frame would cost the web view a
  // rendering update each time.
  it('runs the steps that draw nothing from a timer, one a display frame', () => {
    let time = 1000;
    const l = loop({ nextFrameAt: () => Number.POSITIVE_INFINITY, nextStepAt: (now) => now, now: () => time, visible: () => true });
    l.ticker.start();
    l.runFrame(1000);
    for (const at of [1017, 1034, 1060]) {
      expect(l.frames).toHaveLength(0);
      expect(l.timers.map((timer) => timer.ms)).toEqual([STEP_INTERVAL_MS]);
      time = at;
      l.timers.shift()?.callback();
    }
    // Each step by the time since the previous one, a late timer included.
    expect(l.steps.slice(1).map((step) => Math.round(step * 1000))).toEqual([17, 17, 26]);
    expect(l.frames).toHaveLength(0);
  });

  it.each([
    // next frame, next step (ms from now), clock -> animation frame, or the timer's wait
    ['a frame the page draws comes first', 0, 0, true, 'frame'],
    ['a later step waits for it', 200, 100, true, 100],
    ['a step due at once waits a display frame', 200, -5, true, STEP_INTERVAL_MS],
    ['an earlier frame wins', 50, 300, true, 50],
    ['without a clock the step waits for the frame', 200, 0, false, 200],
    ['a failing question steps a display frame on', 200, Number.NaN, true, STEP_INTERVAL_MS],
  ])('%s', (_, frameIn, stepIn, clock, expected) => {
    const l = loop({
      nextFrameAt: (now) => now + frameIn,
      nextStepAt: (now) => {
        if (Number.isNaN(stepIn)) throw new Error('broken question');
        return now + stepIn;
      },
      ...(clock ? { now: () => 0 } : {}),
    });
    l.ticker.start();
    l.runFrame(0);
    if (expected === 'frame') {
      expect(l.frames).toHaveLength(1);
      expect(l.timers).toHaveLength(0);
    } else {
      expect(l.frames).toHaveLength(0);
      expect(l.timers.map((timer) => timer.ms)).toEqual([expected]);
    }
    expect(l.host.onError).toHaveBeenCalledTimes(Number.isNaN(stepIn) ? 1 : 0);
  });
});

describe('fixed steps', () => {
  // The step times of one second split into frames of the given lengths.
  function stepTimes(frameMs: number[]): number[] {
    let carry = 0;
    let now = 1000;
    const times: number[] = [];
    for (const ms of frameMs) {
      now += ms;
      const due = fixedSteps(carry, ms / 1000, now, 1 / 60);
      carry = due.carry;
      for (const step of due.steps) {
        expect(step.delta).toBe(1 / 60);
        times.push(step.now);
      }
    }
    return times;
  }

  it('runs the same steps at the same times however the time is split into frames', () => {
    const everyFrame = stepTimes(Array.from({ length: 60 }, () => 1000 / 60));
    expect(everyFrame).toHaveLength(60);
    everyFrame.forEach((time, index) => expect(time).toBeCloseTo(1000 + ((index + 1) * 1000) / 60, 6));
    const splits = [
      Array.from({ length: 20 }, () => 50),
      [5, 40, 3, 100, 16, 16, 200, 1, 1, 1, 300, 317],
      Array.from({ length: 100 }, () => 10),
    ];
    for (const split of splits) {
      const times = stepTimes(split);
      expect(times).toHaveLength(60);
      times.forEach((time, index) => expect(time).toBeCloseTo(everyFrame[index], 6));
    }
  });

  it('runs no step for a frame shorter than one, and none for a broken time step', () => {
    expect(fixedSteps(0, 0.01, 1000, 1 / 60)).toEqual({ steps: [], carry: 0.01 });
    expect(fixedSteps(0.01, Number.NaN, 1000, 1 / 60)).toEqual({ steps: [], carry: 0.01 });
    expect(fixedSteps(0, -1, 1000, 1 / 60)).toEqual({ steps: [], carry: 0 });
  });
});
