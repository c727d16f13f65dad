import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { checkNativeShape } from '../../../shared/nativeShapeCheck';
import { createRandomTools, seededRandom } from '../random';
import { createPetState } from '../state';
import { worldFromRect } from '../world';
import type { GameScene, PlayGameId } from './framework';
import { generatePlayGameCourse, updatePlayGameDynamics } from './games';
import { nativeGameScene } from './motion';

// The scenes the native tests parse (tests/desktop/game_scenes.json).
interface SceneCase {
  name: string;
  scene: unknown;
  error: string | null;
}
const file = fileURLToPath(new URL('../../../../../tests/fixtures/desktop/game_scenes.json', import.meta.url));
const cases = (JSON.parse(readFileSync(file, 'utf8')) as { cases: SceneCase[] }).cases;

const WORLD = worldFromRect(0, 0, 1280, 800);
const GAMES: PlayGameId[] = ['raw', 'coinRush', 'mouseTease', 'rainning', 'bossDodge', 'basketToss'];

function builtScene(mode: PlayGameId): unknown {
  const state = createPetState(0);
  state.mode = 'play';
  state.playGame.mode = mode;
  state.playGame.active = true;
  state.x = 600;
  state.y = WORLD.bottom - 100;
  state.edge = 'floor';
  const scene: GameScene = { state, world: WORLD, palWidth: 100, palHeight: 100, random: createRandomTools(seededRandom(3)), skin: 'coin' };
  generatePlayGameCourse(scene, 1000);
  updatePlayGameDynamics(scene, 1 / 60, 1017);
  // As it goes over the bridge.
  return JSON.parse(JSON.stringify(nativeGameScene(scene, 1017)));
}

// Every path of keys in a value, list items folded into one.
function keyPaths(value: unknown, where = '', into = new Set<string>()): Set<string> {
  if (Array.isArray(value)) value.forEach((item) => keyPaths(item, `${where}[]`, into));
  else if (typeof value === 'object' && value !== null) {
    for (const [key, item] of Object.entries(value)) {
      into.add(`${where}.${key}`);
      keyPaths(item, `${where}.${key}`, into);
    }
  }
  return into;
}

describe('the game scenes the shell reads', () => {
  it('has the scenes of the shared cases the shell takes, and not those it refuses', () => {
    expect(cases.length).toBeGreaterThan(0);
    for (const entry of cases) {
      const error = checkNativeShape('GameScene', entry.scene, 'scene');
      if (entry.error === null) expect(error, entry.name).toBeNull();
      else expect(error, entry.name).not.toBeNull();
    }
  });

  it('builds, for each game, a scene of the shell’s shape with the fields of the shared cases', () => {
    const shared = new Set<string>();
    for (const entry of cases) if (entry.error === null) keyPaths(entry.scene, '', shared);
    for (const mode of GAMES) {
      const scene = builtScene(mode);
      expect(checkNativeShape('GameScene', scene, 'scene'), mode).toBeNull();
      // A field the page builds that no shared case has is not checked to
      // parse natively: add a case that has it.
      const missing = [...keyPaths(scene)].filter((path) => !shared.has(path));
      expect(missing, mode).toEqual([]);
    }
  });
});
