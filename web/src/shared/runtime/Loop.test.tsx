// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { easingFunction, FRAME_MS, Loop, loopPlan, mixValues, planPose, playOnFrameClock, type LoopSpec } from './Loop';
import { mountTestRoot, type TestRoot } from './testRoot';

// Timers and the page's clock under the test's control, from 0.
function useFakeClock(): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(0);
  vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
}

const FADE: LoopSpec = { duration: 500, keyframes: [{ opacity: 0 }, { opacity: 1 }] };

describe('a loop worked out frame by frame', () => {
  it.each([
    ['linear opacity, one value a frame', FADE, [0, 125, 250, 375], ['0', '0.25', '0.5', '0.75']],
    ['keyframes without offsets spread evenly', { duration: 1000, keyframes: [{ opacity: 0 }, { opacity: 1 }, { opacity: 0 }] }, [0, 250, 500, 750], ['0', '0.5', '1', '0.5']],
    ['frames of 250 ms hold a value for two grid instants', { ...FADE, frameMs: 250 }, [0, 125, 250, 375], ['0', '0', '0.5', '0.5']],
    ['the next cycle starts over', FADE, [500, 625, 1000], ['0', '0.25', '0']],
    ['eased per keyframe', { duration: 1000, keyframes: [{ opacity: 0, easing: 'ease-in' }, { opacity: 1 }] }, [500], ['0.315']],
  ] as [string, LoopSpec, number[], string[]][])('%s', (_, spec, times, values) => {
    const plan = loopPlan(spec);
    const property = Object.keys(plan.poses[0])[0];
    expect(times.map((time) => planPose(plan, time)?.[property])).toEqual(values);
  });

  it('shows the own style before its delay and after about 7.5 s; an endless loop never ends', () => {
    const plan = loopPlan({ ...FADE, delay: 240 });
    expect(plan.delay).toBe(250);
    expect(planPose(plan, 125)).toBeNull();
    expect(planPose(plan, 250)).toEqual({ opacity: '0' });
    expect(plan.end).toBe(250 + 7500);
    expect(planPose(plan, plan.end - 1)).toEqual({ opacity: '0.75' });
    expect(planPose(plan, plan.end)).toBeNull();
    expect(planPose(loopPlan({ ...FADE, endless: true }), 3_600_000)).toEqual({ opacity: '0' });
  });

  it('moves a transform number by number, a bare 0 taking the unit of the other end', () => {
    expect(mixValues('translateY(0) rotate(0deg)', 'translateY(-10px) rotate(4deg)', 0.5)).toBe('translateY(-5px) rotate(2deg)');
    expect(mixValues('translateX(38%)', 'translateX(100%)', 0.25)).toBe('translateX(53.5%)');
    // Different functions do not mix: the value jumps half way.
    expect(mixValues('scale(1)', 'rotate(10deg)', 0.4)).toBe('scale(1)');
    expect(mixValues('scale(1)', 'rotate(10deg)', 0.6)).toBe('rotate(10deg)');
  });

  it('eases like the named timing functions and refuses others', () => {
    expect(easingFunction('ease-in-out')(0.5)).toBeCloseTo(0.5, 3);
    expect(easingFunction('cubic-bezier(0.22, 0.61, 0.36, 1)')(0)).toBe(0);
    expect(() => easingFunction('steps(4)')).toThrow(/not supported/);
  });
});

describe('the page clock', () => {
  let element: HTMLElement;

  beforeEach(() => {
    useFakeClock();
    element = document.createElement('span');
    element.style.setProperty('transform', 'translateX(38%)');
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('writes each frame at its instant, nothing while the value holds, and gives the own style back at the end', () => {
    const writes: string[] = [];
    const setProperty = element.style.setProperty.bind(element.style);
    element.style.setProperty = (property: string, value: string | null) => {
      if (property !== 'will-change') writes.push(`${property}=${value}`);
      setProperty(property, value);
    };
    playOnFrameClock(element, loopPlan({ duration: 1000, keyframes: [{ transform: 'translateX(38%)' }, { transform: 'translateX(38%)', offset: 0.5 }, { transform: 'translateX(100%)' }] }));
    expect(element.style.willChange).toBe('transform');
    // Frames 0 to 3 hold the own value: nothing is written.
    vi.advanceTimersByTime(4 * FRAME_MS);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(FRAME_MS);
    expect(writes).toEqual(['transform=translateX(53.5%)']);
    vi.advanceTimersByTime(7500);
    expect(element.style.transform).toBe('translateX(38%)');
    expect(element.style.willChange).toBe('');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('plays a colour by its CSS name without giving the element a layer', () => {
    // Painted without a compositor, a layer made each step repaint far
    // more than the element.
    const dot = document.createElement('span');
    const colours: string[] = [];
    const setProperty = dot.style.setProperty.bind(dot.style);
    dot.style.setProperty = (property: string, value: string | null) => {
      if (property === 'background-color') colours.push(/currentColor (\d+)%/.exec(value ?? '')?.[1] ?? String(value));
      setProperty(property, value);
    };
    const mix = (percent: number) => ({ 'background-color': `color-mix(in srgb, currentColor ${percent}%, transparent)` });
    const stop = playOnFrameClock(dot, loopPlan({ duration: 500, endless: true, keyframes: [mix(100), mix(20)] }));
    const layer = dot.style.willChange;
    vi.advanceTimersByTime(3 * FRAME_MS);
    stop();
    expect(layer).toBe('');
    expect(colours).toEqual(['100', '80', '60', '40', '']);
  });

  it('keeps loops started together on the same instants and stops the timer with the last one', () => {
    const other = document.createElement('span');
    vi.advanceTimersByTime(60);
    const stopOne = playOnFrameClock(element, loopPlan(FADE));
    const stopOther = playOnFrameClock(other, loopPlan({ ...FADE, delay: FRAME_MS }));
    expect([element.style.opacity, other.style.opacity]).toEqual(['0', '']);
    // The first grid instant after the start counts as time 0.
    vi.advanceTimersByTime(65 + FRAME_MS);
    expect([element.style.opacity, other.style.opacity]).toEqual(['0.25', '0']);
    stopOne();
    expect(element.style.opacity).toBe('');
    expect(vi.getTimerCount()).toBe(1);
    stopOther();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('Loop', () => {
  let mounted: TestRoot;
  let container: HTMLElement;
  let root: TestRoot['root'];

  beforeEach(() => {
    useFakeClock();
    mounted = mountTestRoot();
    ({ root, container } = mounted);
  });

  afterEach(() => {
    mounted.unmount();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('stops and rests in its own style when it stops moving (a hidden window), leaving React its style', () => {
    const render = (moving: boolean) =>
      act(() => root.render(<Loop spec={FADE} moving={moving} style={{ transform: 'scale(2)' }} />));
    render(true);
    const span = container.querySelector('span')!;
    act(() => vi.advanceTimersByTime(2 * FRAME_MS));
    expect(span.style.opacity).not.toBe('');
    render(false);
    expect(span.style.opacity).toBe('');
    expect(span.style.transform).toBe('scale(2)');
    expect(vi.getTimerCount()).toBe(0);
  });
});
