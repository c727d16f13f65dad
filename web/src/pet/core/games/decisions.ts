// When a field game the shell draws next needs the page. Between two
// decisions the shell plays every token's path by itself and the page has
// nothing to do but step the same rules; so while the pet rests, the page
// runs the game's own step ahead on a copy and sleeps until the first step
// that decides something: a touch that counts, a drop placed at the top
// again, the boss clock's tick, the lure's cursor poll, or a token leaving
// the path the shell shows by more than its tolerance (a drop bouncing off
// a side; one that sways back into the side bounces on every step, and
// only the place the shell shows matters). The steps are then run for
// real, all together, with the same results as one at a time. Pure.

import type { RandomTools } from '../random';
import {
  currentPlayGameDefinition,
  PLAY_GAME,
  playGameTokenRadius,
  playTokenTouched,
  type GameScene,
} from './framework';
import { updatePlayGameDynamics } from './games';
import { petAtRest } from '../play/physics';
import { GAME_PATH_TOLERANCE, sceneTokenPlace, type NativeGameScene } from './motion';

// Thrown by the copy's random source: a step that draws (a drop placed
// again, a hazard or the lure moved on) is a decision.
const DRAWS = Symbol('draws');

const drawing: RandomTools = {
  randomBetween: () => {
    throw DRAWS;
  },
  randomInt: () => {
    throw DRAWS;
  },
  gaussianRandom: () => {
    throw DRAWS;
  },
  truncatedGaussian: () => {
    throw DRAWS;
  },
};

function copyScene(scene: GameScene): GameScene {
  const { state } = scene;
  const game = state.playGame;
  return {
    ...scene,
    random: drawing,
    state: {
      mode: state.mode,
      x: state.x,
      y: state.y,
      vx: state.vx,
      edge: state.edge,
      playGame: { ...game, collectibles: game.collectibles.map((item) => ({ ...item })) },
    },
  };
}

// The number of steps, from 1 to `maxSteps`, until the first that decides
// something, step n of `stepMs` ending at page time `stepAt(n)`; the
// pet stays where it is (the caller asks only while it rests). `sent` is
// the scene the shell shows; `maxSteps` when nothing is due before, null
// when the shell shows no scene of these tokens to compare with.
export function stepsUntilDecision(
  scene: GameScene,
  sent: NativeGameScene | null,
  stepAt: (step: number) => number,
  stepMs: number,
  maxSteps: number,
): number | null {
  const copy = copyScene(scene);
  const game = copy.state.playGame;
  const definition = currentPlayGameDefinition(game);
  const lure = definition.kind === 'mouse';
  const shown = sent?.visible ? sent.tokens ?? [] : null;
  if (!shown || shown.length !== game.collectibles.length) return null;
  if (shown.some((token, index) => token.id !== game.collectibles[index].id)) return null;
  const sentTime = sent?.time ?? stepAt(0);
  const delta = stepMs / 1000;
  for (let step = 1; step <= maxSteps; step += 1) {
    const now = stepAt(step);
    // The cursor is asked every poll interval; an answer on its way is
    // counted as arrived by then.
    if (lure && now - game.lastCursorRequestAt >= PLAY_GAME.mouseCursorRefreshMs) return step;
    try {
      if (updatePlayGameDynamics(copy, delta, now)) return step;
    } catch (error) {
      if (error === DRAWS) return step;
      throw error;
    }
    for (let index = 0; index < game.collectibles.length; index += 1) {
      const item = game.collectibles[index];
      if (item.collected) continue;
      const cooling = typeof item.cooldownUntil === 'number' && item.cooldownUntil > now;
      if (!cooling && playTokenTouched(copy, item, playGameTokenRadius(definition, item))) return step;
      const place = sceneTokenPlace(shown[index], sentTime, now - sentTime);
      if (Math.hypot(place.x - item.x, place.y - item.y) > GAME_PATH_TOLERANCE) return step;
    }
  }
  return maxSteps;
}
