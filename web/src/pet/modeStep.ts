// The per-frame physics step: nothing while the pet is dragged; the teleport
// while one exists; otherwise the step of the current mode, after which the
// pet is kept inside the world. In play mode the pet's physics, the game's
// motion and its collection run together for each of the frame's steps (one,
// or the fixed steps due of a game the shell draws), so that every catch or
// hit is decided on the step it happens; the shell is then told once what
// changed.

import type { PetContext } from './context';
import { setAction } from './spriteView';
import { keepInsideWorld } from './desktopWorld';

export function updatePhysics(ctx: PetContext, delta: number, now: number): void {
  const { state, features } = ctx;
  if (state.dragging) return;
  if (state.teleport) {
    features.talk.stepTeleport(delta, now);
    return;
  }
  switch (state.mode) {
    case 'standby':
      if (ctx.state.action !== 'waiting') setAction(ctx, 'waiting');
      break;
    case 'play':
      for (const step of features.games.steps(delta, now)) {
        features.play.step(step.delta, step.now);
        features.games.stepDynamics(step.delta, step.now);
        features.games.stepCollection(step.now);
      }
      features.games.syncDrawing();
      break;
    case 'free':
      features.roaming.step(delta, now);
      break;
    default: {
      const unknownMode: never = state.mode;
      throw new Error(`unknown pet mode ${String(unknownMode)}`);
    }
  }
  keepInsideWorld(ctx);
}
