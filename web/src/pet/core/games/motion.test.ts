import { describe, expect, it } from 'vitest';
import { createRandomTools, seededRandom } from '../random';
import { createPetState } from '../state';
import { worldFromRect } from '../world';
import type { GameScene, PlayGameId } from './framework';
import { generatePlayGameCourse, updatePlayGameDynamics } from './games';
import { GAME_PATH_TOLERANCE, nativeGameScene, sceneAt, sceneNeedsSending, sceneTokenPlace, type NativeGameScene } from './motion';

const PET = 100;
const WORLD = worldFromRect(0, 0, 1280, 800);

function startGame(mode: PlayGameId, seed = 3): GameScene {
  const state = createPetState(0);
  state.mode = 'play';
  state.playGame.mode = mode;
  state.playGame.active = true;
  state.x = 600;
  state.y = WORLD.bottom - PET;
  state.edge = 'floor';
  const scene: GameScene = { state, world: WORLD, palWidth: PET, palHeight: PET, random: createRandomTools(seededRandom(seed)), skin: 'coin' };
  generatePlayGameCourse(scene, 1000);
  return scene;
}

// Steps the game's own rule at 60 frames a second for `frames` frames from
// page time `start`, sending the scene whenever the shell's picture left the
// page's, and returns how many scenes were sent and the largest distance
// seen between the two.
function play(scene: GameScene, start: number, frames: number, move?: (frame: number) => void) {
  let sent: NativeGameScene | null = null;
  let sends = 0;
  let worst = 0;
  for (let frame = 0; frame <= frames; frame += 1) {
    const now = start + (frame * 1000) / 60;
    if (frame > 0) updatePlayGameDynamics(scene, 1 / 60, now);
    move?.(frame);
    const next = nativeGameScene(scene, now);
    if (sceneNeedsSending(sent, next, now)) {
      sent = next;
      sends += 1;
    }
    // What the shell shows after this frame's decision.
    const shown = new Map((sent?.tokens ?? []).map((token) => [token.id, token]));
    for (const token of next.tokens ?? []) {
      const old = shown.get(token.id);
      if (!old || !sent) continue;
      const place = sceneTokenPlace(old, sent.time ?? now, now - (sent.time ?? now));
      worst = Math.max(worst, Math.hypot(place.x - token.x, place.y - token.y));
    }
  }
  return { sends, worst };
}

describe('the game as the shell plays it', () => {
  it('follows the falling, swaying rain with a scene only at bounces and new drops', () => {
    const scene = startGame('rainning');
    // Two seconds: each drop falls 224 to 436 points and may bounce or wrap.
    const { sends, worst } = play(scene, 1000, 120);
    expect(worst).toBeLessThanOrEqual(GAME_PATH_TOLERANCE);
    // Far fewer than one scene a frame.
    expect(sends).toBeLessThan(30);
  });

  it('follows the lure wandering without a cursor and the hazards hunting a still pet', () => {
    for (const mode of ['mouseTease', 'bossDodge'] as const) {
      const scene = startGame(mode);
      const { sends, worst } = play(scene, 1000, 120);
      expect(worst, mode).toBeLessThanOrEqual(GAME_PATH_TOLERANCE);
      // The hazard clock scores a point a second: the scoreboard's text
      // changes twice.
      expect(sends, mode).toBeLessThanOrEqual(6);
    }
  });

  // The page decides at a step's time and sends the scene moved along its
  // paths to the clock's, a few ms later; a wake before the next step finds
  // the game as that step left it.
  it.each([['rainning'], ['bossDodge'], ['mouseTease']] as const)('asks %s for nothing more right after a scene sent later than its step', (mode) => {
    const scene = startGame(mode);
    let sent: NativeGameScene | null = null;
    let sends = 0;
    for (let frame = 0; frame <= 120; frame += 1) {
      const now = 1000 + (frame * 1000) / 60;
      if (frame > 0) updatePlayGameDynamics(scene, 1 / 60, now);
      if (!sceneNeedsSending(sent, nativeGameScene(scene, now), now)) continue;
      sent = sceneAt(nativeGameScene(scene, now), now + 12);
      sends += 1;
      expect(sceneNeedsSending(sent, nativeGameScene(scene, now), now)).toBe(false);
    }
    expect(sends).toBeGreaterThan(0);
  });

  it('sends the hazards again as the pet they hunt runs away', () => {
    const scene = startGame('bossDodge');
    const still = play(startGame('bossDodge'), 1000, 60).sends;
    const running = play(scene, 1000, 60, () => {
      scene.state.x += 170 / 60;
    });
    expect(running.sends).toBeGreaterThan(still);
    expect(running.worst).toBeLessThanOrEqual(GAME_PATH_TOLERANCE);
  });

  it('keeps the sway in step with the page clock it was decided at', () => {
    const token = { id: 'a', style: 'rain' as const, label: '', radius: 17, x: 10, y: 20, collected: false, motion: { vx: 0, vy: 0, swayX: { amplitude: 8, frequency: 0.003, phase: 0 } } };
    // Half a sway period after t = 0 (pi / 0.003 ms): 8 / 3 x (cos 0 - cos pi).
    expect(sceneTokenPlace(token, 0, Math.PI / 0.003).x).toBeCloseTo(10 + (8 / 3) * 2, 9);
    // Decided half a period later, the same time adds the opposite.
    expect(sceneTokenPlace(token, Math.PI / 0.003, Math.PI / 0.003).x).toBeCloseTo(10 - (8 / 3) * 2, 9);
  });

  it('sends a new scene when a token is caught, the scoreboard changes or the game ends', () => {
    const scene = startGame('coinRush');
    const first = nativeGameScene(scene, 2000);
    expect(first.platforms).toHaveLength(9);
    expect(first.tokens?.every((token) => token.motion === undefined)).toBe(true);
    expect(sceneNeedsSending(first, nativeGameScene(scene, 2500), 2500)).toBe(false);
    scene.state.playGame.collectibles[0].collected = true;
    scene.state.playGame.score = 1;
    expect(sceneNeedsSending(first, nativeGameScene(scene, 2600), 2600)).toBe(true);
    scene.state.mode = 'free';
    expect(nativeGameScene(scene, 2700)).toEqual({ visible: false });
  });

  it('sends a scene again for any change of what the shell draws, and not for a copy of it', () => {
    const scene = startGame('coinRush');
    const first = nativeGameScene(scene, 2000);
    const changes: [string, (next: NativeGameScene) => void][] = [
      ['field', (next) => void (next.field!.width -= 1)],
      ['platform place', (next) => void (next.platforms![3].y += 1)],
      ['platform colour', (next) => void (next.platforms![0].glow = 'red')],
      ['platform gone', (next) => void next.platforms!.pop()],
      ['token label', (next) => void (next.tokens![1].label = '?')],
      ['token style', (next) => void (next.tokens![1].style = 'boss')],
      ['token radius', (next) => void (next.tokens![2].radius += 1)],
      ['token order', (next) => void next.tokens!.reverse()],
      ['token added', (next) => void next.tokens!.push({ ...next.tokens![0], id: 'extra' })],
      ['scoreboard text', (next) => void (next.scoreboard!.hint = 'hint')],
      ['scoreboard place', (next) => void (next.scoreboard!.x -= 1)],
      ['scoreboard gone', (next) => void (next.scoreboard = null)],
    ];
    for (const [what, change] of changes) {
      const next = structuredClone(first);
      expect(sceneNeedsSending(first, next, 2000), what).toBe(false);
      change(next);
      expect(sceneNeedsSending(first, next, 2000), what).toBe(true);
    }
  });

  it('sends a scene decided at a step as it stands when sent, on the path the page goes on to step', () => {
    const scene = startGame('rainning');
    const decided = nativeGameScene(scene, 1000);
    const sent = sceneAt(decided, 1012);
    expect(sent.time).toBe(1012);
    decided.tokens!.forEach((token, index) => {
      const place = sceneTokenPlace(token, 1000, 12);
      expect(sent.tokens![index].x).toBeCloseTo(place.x, 9);
      expect(sent.tokens![index].y).toBeCloseTo(place.y, 9);
      expect(sent.tokens![index].y).toBeGreaterThan(token.y);
    });
    for (let frame = 1; frame <= 3; frame += 1) updatePlayGameDynamics(scene, 1 / 60, 1000 + (frame * 1000) / 60);
    expect(sceneNeedsSending(sent, nativeGameScene(scene, 1050), 1050)).toBe(false);
    // Nothing to move: the same scene.
    expect(sceneAt(decided, 1000)).toBe(decided);
    const still = nativeGameScene(startGame('coinRush'), 1000);
    expect(sceneAt(still, 1020).tokens).toEqual(still.tokens);
  });

  it('puts the scoreboard at the top-right of the work area and the field on the frozen bounds', () => {
    const scene = startGame('rainning');
    const shown = nativeGameScene(scene, 1000);
    expect(shown.field).toEqual({ x: 0, y: 0, width: 1280, height: 800 });
    expect(shown.scoreboard).toMatchObject({ x: 1280 - 214 - 24, y: 24, width: 214, height: 112, label: 'Rainning' });
    expect(shown.tokens?.filter((token) => token.label === '✦')).toHaveLength(3);
  });
});
