import { describe, expect, it } from 'vitest';
import { FRAME_MS, loopPlan, planPose } from '../../shared/runtime/Loop';
import { THINKING_DOTS } from './MurroChatPage';

// What each dot shows at each frame instant, from the first dot's start.
const shown = (frames: number) =>
  Array.from({ length: frames }, (_, frame) => THINKING_DOTS.map((spec) => planPose(loopPlan(spec), frame * FRAME_MS)));

describe('the thinking dots', () => {
  it('light one after the other, a frame apart, by colour and never by opacity', () => {
    const lit = shown(20).map((dots) => dots.map((pose) => (pose === null ? '-' : /currentColor 100%/.test(pose['background-color']) ? 'o' : '.')).join(''));
    // Before its delay a dot shows its own style ('-').
    const resting = Array(7).fill('...');
    expect(lit.slice(0, 10)).toEqual(['o--', '.o-', '..o', ...resting]);
    expect(lit.slice(10)).toEqual(['o..', '.o.', '..o', ...resting]);
    expect(THINKING_DOTS.flatMap((spec) => loopPlan(spec).properties)).not.toContain('opacity');
  });

  it('change on four frames of each 1.25 s cycle', () => {
    const frames = shown(10 * 4).slice(10).map((dots) => JSON.stringify(dots));
    const changes = frames.filter((frame, index) => index > 0 && frame !== frames[index - 1]).length;
    expect(changes).toBeLessThanOrEqual(4 * 3);
  });
});
