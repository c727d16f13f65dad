// The per-frame physics step: nothing while the pet is dragged; the teleport
// while one exists; otherwise the step of the current mode, after which the
// pet is kept inside the world.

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
      features.play.step(delta, now);
      features.games.stepDynamics(delta, now);
      features.games.stepCollection(now);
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
