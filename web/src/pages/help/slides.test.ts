import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { easingFunction } from '../../shared/runtime/Loop';

const styles = readFileSync(join(import.meta.dirname, '../../shared/runtime/styles.css'), 'utf8');

// Each keyframe of a named animation: its offset (0 to 1) and its opacity.
function keyframes(name: string): { offset: number; opacity: number }[] {
  const body = new RegExp(`@keyframes ${name} \\{([^]*?)\\n\\}`).exec(styles)?.[1] ?? '';
  return [...body.matchAll(/([\d.]+)% \{ opacity: ([\d.]+);/g)].map((match) => ({ offset: Number(match[1]) / 100, opacity: Number(match[2]) }));
}

// How the guide's step slides are shown: the animation, its length, its
// easing, how many frames, whether it fades in.
const SLIDES = [
  ['guide-illustration-out', 260, 'cubic-bezier(0.22, 0.61, 0.36, 1)', 8, false],
  ['guide-illustration-in', 260, 'cubic-bezier(0.22, 0.61, 0.36, 1)', 8, true],
  ['guide-text-out', 227.5, 'ease-out', 7, false],
  ['guide-text-in', 227.5, 'ease-out', 7, true],
] as const;

describe("the guide's step slides", () => {
  it.each(SLIDES)('%s holds each eased pose for a frame of 32.5 ms', (name, duration, easing, frames, fadesIn) => {
    expect(styles).toContain(`animation: ${name} ${duration}ms step-end`);
    const shown = keyframes(name);
    expect(shown).toHaveLength(frames + 1);
    expect(duration / frames).toBe(32.5);
    const eased = easingFunction(easing);
    shown.forEach(({ offset, opacity }, index) => {
      expect(offset).toBeCloseTo(index / frames, 4);
      // The pose the easing reaches at the end of the keyframe's frame.
      const progress = eased(Math.min(index + 1, frames) / frames);
      expect(opacity).toBeCloseTo(fadesIn ? progress : 1 - progress, 2);
    });
  });
});
