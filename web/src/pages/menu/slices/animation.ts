// The animation panel's slice: the walking speed, the teleport's length and
// the liveliness, each saved 180 ms after its slider stops.

import type { PanelSlice, SliceKit } from './kit';

export interface AnimationState {
  setNormalSpeed(speed: number): void;
  setTeleportMs(ms: number): void;
  setLiveliness(value: number): void;
}

export function createAnimationSlice(kit: SliceKit): PanelSlice<AnimationState> {
  const { api } = kit;
  return {
    state: {
      setNormalSpeed(speed) {
        kit.debouncedSave(
          'speed',
          'animation',
          { normal_speed: speed },
          () => api.setNormalAnimationSpeed(speed),
          'animation.normalSaveFailed',
        );
      },

      setTeleportMs(ms) {
        kit.debouncedSave('teleport', 'animation', { teleport_ms: ms }, () => api.setTeleportAnimation(ms), 'animation.teleportSaveFailed');
      },

      setLiveliness(value) {
        kit.debouncedSave(
          'liveliness',
          'behavior',
          { liveliness: value },
          () => api.setLiveliness(value),
          'animation.livelinessSaveFailed',
        );
      },
    },
  };
}
