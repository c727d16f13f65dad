import { describe, expect, it } from 'vitest';
import { FRAME_MS, loopPlan, planPose, type LoopSpec } from '../../shared/runtime/Loop';
import { KEY_TAPS, REPLAY_TURN, TILE_TRAVEL } from './Illustrations';

// The transform each loop writes at frames 0, 1, 2, ... of its first cycle.
const transforms = (spec: LoopSpec, count: number) =>
  Array.from({ length: count }, (_, frame) => planPose(loopPlan(spec), frame * FRAME_MS)?.transform);

describe('the guide illustrations frame by frame', () => {
  it('presses the key down on frames 4 and 6 of the double tap', () => {
    const up = 'translateY(0px) scale(1)';
    const down = 'translateY(5px) scale(0.92)';
    expect(transforms(KEY_TAPS, 9)).toEqual([up, up, up, up, down, up, down, up, up]);
  });

  it('turns the replay mark 20 degrees a frame and the tile from its resting place', () => {
    expect(transforms(REPLAY_TURN, 3)).toEqual(['rotate(0deg)', 'rotate(20deg)', 'rotate(40deg)']);
    expect(loopPlan(REPLAY_TURN).poses).toHaveLength(18);
    expect(transforms(TILE_TRAVEL, 1)).toEqual(['translateX(59.091%)']);
  });
});
