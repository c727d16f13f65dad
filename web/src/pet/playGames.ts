// The play mini-games on the page: the game layer's elements (platforms and
// tokens), their places on every applied layout, the scoreboard, the
// course creation with the pet put at the start, the per-frame dynamics and
// collection, the cursor poll of the lure game, the basket throw and the
// game bubbles. The rules are core/games; this module gives them the page.

import { closeVisibleBubble, showBubbleMessage } from './bubbleView';
import type { PetContext } from './context';
import { registerFeature, type GamesFeature } from './features';
import {
  applyCollectibleSkin,
  currentPlayGameDefinition,
  playGameHudTexts,
  playGamePlatformEdges,
  playGameRects,
  playGameScoreboardRect,
  playGameTokenRadius,
  playGameVisible,
  resetPlayGameObjects,
  takeGameBubbleSlot,
  type GameScene,
} from './core/games/framework';
import {
  basketRelease,
  generatePlayGameCourse,
  updatePlayGameCollection,
  updatePlayGameDynamics,
  takeCursorRequest,
  type AttachRequest,
  type CourseOptions,
} from './core/games/games';
import type { LayoutRecord } from './core/layout';
import { finishAttach } from './core/roam/attach';
import { releaseIntoFreePhysics } from './core/roam/fall';
import { setAction, setFacing } from './core/roam/roam';
import { px } from './core/tables';
import { bubbleDisplayDuration } from './core/talk/bubbleTiming';
import { stepsUntilDecision } from './core/games/decisions';
import { petAtRest } from './core/play/physics';
import { fixedSteps, MAX_IDLE_SLEEP_MS, maxFrameStepSeconds } from './core/ticker';
import { getWorld, palHeight, palWidth } from './geometry';
import { gameDrawnByShell, showNativeGameBubble, shownGameScene, syncNativeGame } from './gamesNative';
import { petRoam } from './roaming';

export function gameScene(ctx: PetContext): GameScene {
  return {
    state: ctx.state,
    world: getWorld(ctx),
    palWidth: palWidth(ctx),
    palHeight: palHeight(ctx),
    random: ctx.random,
    skin: ctx.config.play.collectible_skin,
  };
}

// A bubble above the pet, unless the previous game bubble's gap still runs.
// The shell draws it with the game it draws (the pet's window keeps its
// size); it replaces what the page's bubble showed, as the page's own
// would.
export function showPlayGameBubble(ctx: PetContext, text: string, now: number, gapMs = 1300): void {
  if (!takeGameBubbleSlot(ctx.state.playGame, now, gapMs)) return;
  const durationMs = bubbleDisplayDuration(text);
  if (showNativeGameBubble(ctx, text, durationMs)) {
    if (ctx.state.bubbleVisible && !ctx.state.aiChat.active) closeVisibleBubble(ctx, now);
    return;
  }
  showBubbleMessage(ctx, text, { placement: 'top', durationMs });
}

function attachPet(ctx: PetContext, attach: AttachRequest | null): void {
  if (!attach) return;
  finishAttach(petRoam(ctx), attach.edgeId, { vxDirection: attach.direction });
}

// The time of the step running now or just run, while a frame's steps run:
// the page time the tokens' places stand at.
const gameStepTimes = new WeakMap<PetContext, number>();

// The shell draws the game from here on, or (when it refused) the page. In
// a frame's fixed steps the game is sent as it stands at the step's time,
// which may be up to a step before the clock; outside them (a new game
// chosen) at the clock's.
function syncGameDrawing(ctx: PetContext): void {
  const time = (steppedByShell(ctx) ? gameStepTimes.get(ctx) : undefined) ?? ctx.env.clock();
  syncNativeGame(ctx, gameScene(ctx), time, () => renderPlayGame(ctx));
}

export function renderPlayGame(ctx: PetContext): void {
  const layer = ctx.elements.playGameLayer;
  const document = ctx.env.document;
  const game = ctx.state.playGame;
  const native = gameDrawnByShell(ctx);
  if (layer && native) {
    if (layer.firstChild) layer.replaceChildren();
  } else if (layer) {
    const children: HTMLElement[] = [];
    for (const platform of game.platforms) {
      const element = document.createElement('span');
      element.className = 'play-platform';
      element.dataset.platformId = platform.id;
      element.style.setProperty('--platform-width', px(platform.width));
      element.style.setProperty('--platform-height', px(platform.height));
      element.style.setProperty('--platform-a', platform.colorA);
      element.style.setProperty('--platform-b', platform.colorB);
      element.style.setProperty('--platform-glow', platform.glow);
      children.push(element);
    }
    const definition = currentPlayGameDefinition(game);
    for (const item of game.collectibles) {
      const element = document.createElement('span');
      element.classList.add('play-collectible', `play-collectible--${item.style || 'coin'}`);
      element.classList.toggle('is-hazard', item.hazard === true);
      element.classList.toggle('is-goal', item.goal === true);
      element.classList.toggle('is-collected', item.collected);
      element.dataset.collectibleId = item.id;
      const radius = playGameTokenRadius(definition, item);
      element.style.setProperty('--collectible-radius', px(radius));
      element.style.setProperty('--collectible-size', px(radius * 2));
      if (item.label) element.textContent = item.label;
      children.push(element);
    }
    layer.replaceChildren(...children);
  }
  updatePlayGameHud(ctx);
  ctx.state.lastLayout = null;
  if (native) syncGameDrawing(ctx);
}

export function updatePlayGameHud(ctx: PetContext): void {
  const texts = playGameHudTexts(ctx.state.playGame);
  const { playScoreLabel, playScoreValue, playScoreHint } = ctx.elements;
  if (playScoreLabel && playScoreLabel.textContent !== texts.label) playScoreLabel.textContent = texts.label;
  if (playScoreValue && playScoreValue.textContent !== texts.value) playScoreValue.textContent = texts.value;
  if (playScoreHint && playScoreHint.textContent !== texts.hint) playScoreHint.textContent = texts.hint;
}

// Places the layer's pieces for an applied layout; only changed values are
// written.
export function positionPlayGameElements(ctx: PetContext, layout: LayoutRecord): void {
  const { state, elements, render } = ctx;
  const visible = playGameVisible(state);
  elements.playGameLayer?.classList.toggle('is-active', visible);
  elements.playScoreboard?.classList.toggle('is-active', visible);
  // For the stylesheet: no transitions that would repaint the large window
  // at the display rate.
  const body = ctx.env.document.body;
  if (body.classList.contains(PLAY_GAME_SHOWN_CLASS) !== visible) body.classList.toggle(PLAY_GAME_SHOWN_CLASS, visible);
  const native = gameDrawnByShell(ctx);
  if (body.classList.contains(GAME_DRAWN_BY_SHELL_CLASS) !== native) body.classList.toggle(GAME_DRAWN_BY_SHELL_CLASS, native);
  if (native) {
    // A game stepped in fixed steps is sent after each frame's steps.
    if (!steppedByShell(ctx)) syncGameDrawing(ctx);
    return;
  }
  if (!visible) return;
  const layer = elements.playGameLayer;
  const ox = layout.windowX;
  const oy = layout.windowY;
  if (layer) {
    const byId = new Map<string, HTMLElement>();
    for (const child of Array.from(layer.children) as HTMLElement[]) {
      const id = child.dataset.platformId ?? child.dataset.collectibleId;
      if (id) byId.set(id, child);
    }
    for (const platform of state.playGame.platforms) {
      const element = byId.get(platform.id);
      if (!element) continue;
      render.setCustomStyleProperty(element.style, '--platform-x', px(platform.x - ox));
      render.setCustomStyleProperty(element.style, '--platform-y', px(platform.y - oy));
    }
    for (const item of state.playGame.collectibles) {
      const element = byId.get(item.id);
      if (!element) continue;
      render.setCustomStyleProperty(element.style, '--collectible-x', px(item.x - ox));
      render.setCustomStyleProperty(element.style, '--collectible-y', px(item.y - oy));
      if (element.classList.contains('is-collected') !== item.collected) element.classList.toggle('is-collected', item.collected);
    }
  }
  const board = playGameScoreboardRect(layout.world);
  render.setRootStyleProperty('--play-scoreboard-x', px(board.x - ox));
  render.setRootStyleProperty('--play-scoreboard-y', px(board.y - oy));
}

function requestCourseLayout(ctx: PetContext): void {
  void ctx.requestLayout({ reason: 'play-reset-course', visibility: 'visible' });
}

// Creates the chosen game's objects (the pet put at the start when asked)
// and draws the layer.
export function createPlayGameCourse(ctx: PetContext, options: CourseOptions = {}): void {
  const attach = generatePlayGameCourse(gameScene(ctx), ctx.env.clock(), options);
  attachPet(ctx, attach);
  renderPlayGame(ctx);
}

export function ensurePlayGameInitialized(ctx: PetContext): void {
  if (!ctx.state.playGame.initialized) createPlayGameCourse(ctx);
}

// A game chosen in play mode: everything from round 1, the pet still.
export function resetPlayGameProgress(ctx: PetContext, options: { forceAttachToStart?: boolean } = {}): void {
  const { state } = ctx;
  const game = state.playGame;
  const onGamePlatform = state.attachedEdge?.kind === 'gamePlatform';
  game.round = 1;
  game.score = 0;
  game.total = 0;
  resetPlayGameObjects(game);
  game.initialized = false;
  game.active = state.mode === 'play';
  state.playDropThrough = null;
  state.vx = 0;
  state.targetVx = 0;
  state.vy = 0;
  state.wallVelocity = 0;
  state.playAirJumpsRemaining = 1;
  if (currentPlayGameDefinition(game).kind === 'raw') {
    game.initialized = true;
    // The platforms are gone: a pet that stood on one falls.
    if (onGamePlatform) releaseIntoFreePhysics(petRoam(ctx), ctx.env.clock(), { allowWallSeek: false, vy: 0 });
    renderPlayGame(ctx);
  } else {
    createPlayGameCourse(ctx, { forceAttachToStart: options.forceAttachToStart ?? true });
  }
  updatePlayGameHud(ctx);
  requestCourseLayout(ctx);
  ctx.wake();
}

// The lure game's cursor: at most one request in flight, one per 70 ms.
function requestPlayCursor(ctx: PetContext, now: number): void {
  const game = ctx.state.playGame;
  if (!takeCursorRequest(game, now)) return;
  ctx.env.bridge
    .invoke('get_cursor_position')
    .then((point) => {
      if (point && point.available === true && Number.isFinite(point.x) && Number.isFinite(point.y)) {
        game.cursorPoint = { x: point.x, y: point.y };
      }
    })
    .catch((error: unknown) => ctx.env.log.debug('Play cursor refresh skipped:', error))
    .finally(() => {
      game.cursorBusy = false;
    });
}

export function updateGameDynamics(ctx: PetContext, delta: number, now: number): void {
  if (!playGameVisible(ctx.state)) return;
  gameStepTimes.set(ctx, now);
  if (currentPlayGameDefinition(ctx.state.playGame).kind === 'mouse') requestPlayCursor(ctx, now);
  const step = Math.min(maxFrameStepSeconds(gamePaceMs(ctx)), Math.max(0, delta));
  if (updatePlayGameDynamics(gameScene(ctx), step, now)) updatePlayGameHud(ctx);
}

export function updateGameCollection(ctx: PetContext, now: number): void {
  if (!playGameVisible(ctx.state)) return;
  const result = updatePlayGameCollection(gameScene(ctx), now);
  if (!result.counted) return;
  for (const bubble of result.bubbles) showPlayGameBubble(ctx, bubble.text, now, bubble.gapMs);
  if (result.newCourse) attachPet(ctx, result.attach);
  if (result.rerender) renderPlayGame(ctx);
  else updatePlayGameHud(ctx);
  if (result.newCourse) requestCourseLayout(ctx);
}

// After a play frame's steps, the shell is sent the scene if it changed. A
// frame that ran no step (a wake from outside less than a step after the
// last) finds the tokens where the last step put them: the scene stands at
// that step's time, not at the clock's, or every token would seem to have
// fallen behind its path and the scene would go out twice for nothing.
function syncPlayGameDrawing(ctx: PetContext): void {
  const stepping = gameStepping.get(ctx);
  if (stepping && !gameStepTimes.has(ctx)) gameStepTimes.set(ctx, gameStepTime(stepping, stepping.done));
  if (playGameVisible(ctx.state) && gameDrawnByShell(ctx)) syncGameDrawing(ctx);
  gameStepTimes.delete(ctx);
  if (stepping) stepping.resting = petAtRest(ctx.state);
}

// The end of a drag that moved, in the basket game: a throw or a drop.
export function releasePlayBasketThrow(ctx: PetContext, velocityX: number, velocityY: number): void {
  const { state } = ctx;
  const now = ctx.env.clock();
  const release = basketRelease(velocityX, velocityY, now);
  if (release.kind === 'drop') {
    releaseIntoFreePhysics(petRoam(ctx), now, { allowWallSeek: false, vy: release.vy });
  } else {
    state.edge = 'jumping';
    state.attachedEdge = null;
    state.behavior = 'air';
    state.moveTarget = null;
    state.airTarget = null;
    state.playDropThrough = null;
    state.vx = release.vx;
    state.targetVx = release.vx;
    state.vy = release.vy;
    state.playGame.throwControlUntil = release.throwControlUntil;
    state.playAirJumpsRemaining = 1;
    if (release.vx !== 0) setFacing(state, release.vx);
    setAction(state, 'jump');
  }
  ctx.wake();
}

// Drawn by the page, a shown game's window spans its course or the work
// area, and without a GPU every frame it shows costs in proportion to that
// area, not to what changed: its frames (moving tokens, the moving pet,
// sprite frames, a bubble's bar) come at most 15 times a second. Drawn by
// the shell, the pet's window keeps its size and the game steps every
// animation frame.
export const FIELD_GAME_FRAME_INTERVAL_MS = 66;
export const PLAY_GAME_SHOWN_CLASS = 'is-play-game-shown';
export const GAME_DRAWN_BY_SHELL_CLASS = 'is-game-drawn-by-shell';

function gamePaceMs(ctx: PetContext): number {
  return playGameVisible(ctx.state) && !gameDrawnByShell(ctx) ? FIELD_GAME_FRAME_INTERVAL_MS : 0;
}

// The field games with moving tokens step while they are shown: drawn by
// the page on its slower frames; drawn by the shell every display frame,
// from the loop's timer, as the page draws nothing for them.
function fieldGameStepping(ctx: PetContext): boolean {
  const { state } = ctx;
  if (!playGameVisible(state) || state.dragging || state.teleport) return false;
  const kind = currentPlayGameDefinition(state.playGame).kind;
  return kind === 'mouse' || kind === 'rain' || kind === 'dodge';
}

function gameNextFrameAt(ctx: PetContext, now: number): number {
  return fieldGameStepping(ctx) && !gameDrawnByShell(ctx) ? now + gamePaceMs(ctx) : Number.POSITIVE_INFINITY;
}

// A field game the shell draws decides in fixed 1/60 s steps (the pet's
// physics, the tokens' motion and the collection, each step at its own
// time), but the page wakes for them only when they may decide something
// and runs the ones due together: between wakes the shell plays every
// token's path at the display's rate. While the pet moves that is every few
// steps (its window moves at most 20 times a second anyway); while it rests
// the page runs the game ahead on a copy and sleeps until the first step
// that decides something (see core/games/decisions.ts). A catch or a hit is
// decided on the step it happens and shown at the wake that runs it.
export const GAME_STEP_SECONDS = 1 / 60;
export const GAME_STEP_MS = GAME_STEP_SECONDS * 1000;
export const GAME_STEPS_PER_WAKE = 3;
export const GAME_WAKE_INTERVAL_MS = GAME_STEPS_PER_WAKE * GAME_STEP_MS;
// The most steps a resting pet's game is run ahead: the loop never sleeps
// longer anyway.
const GAME_STEPS_AHEAD = Math.round(MAX_IDLE_SLEEP_MS / GAME_STEP_MS);

interface GameStepping {
  // The time left over by the last frame's fixed steps.
  carry: number;
  // The steps end at `origin` + n steps, n counted from 1; `done` have run.
  origin: number;
  done: number;
  // The pet rested after them.
  resting: boolean;
}

// While the shell draws a stepping field game.
const gameStepping = new WeakMap<PetContext, GameStepping>();

function steppedByShell(ctx: PetContext): boolean {
  return fieldGameStepping(ctx) && gameDrawnByShell(ctx);
}

// The time step `n` ends at. Counted from one origin, the same step has the
// same time however many steps a wake runs together, so that a deadline
// (the boss clock's next point) falls on the same step either way.
function gameStepTime(stepping: GameStepping, n: number): number {
  return stepping.origin + n * GAME_STEP_MS;
}

// A game step without the pet's physics.
function stepGameOnly(ctx: PetContext, step: { delta: number; now: number }): void {
  ctx.features.games.stepDynamics(step.delta, step.now);
  ctx.features.games.stepCollection(step.now);
}

export function playSteps(ctx: PetContext, delta: number, now: number): { delta: number; now: number }[] {
  if (!steppedByShell(ctx)) {
    gameStepping.delete(ctx);
    return [{ delta, now }];
  }
  const last = gameStepping.get(ctx);
  const due = fixedSteps(last?.carry ?? 0, delta, now, GAME_STEP_SECONDS);
  const stepping: GameStepping = last ?? { carry: 0, origin: now - due.carry * 1000 - due.steps.length * GAME_STEP_MS, done: 0, resting: false };
  stepping.carry = due.carry;
  const steps = due.steps.map((step, index) => ({ delta: step.delta, now: gameStepTime(stepping, stepping.done + index + 1) }));
  stepping.done += steps.length;
  gameStepping.set(ctx, stepping);
  // The pet rested when the page went to sleep and is stirred now: a key
  // or a throw came while it slept. Until the last of the steps due it
  // still rested, and a resting pet's physics change nothing: only the
  // game steps then, so a long sleep does not move the pet by all of it.
  if (stepping.resting && !petAtRest(ctx.state) && steps.length > 1) {
    for (const step of steps.slice(0, -1)) stepGameOnly(ctx, step);
    return steps.slice(-1);
  }
  return steps;
}

function gameNextStepAt(ctx: PetContext, now: number): number {
  if (!steppedByShell(ctx)) return Number.POSITIVE_INFINITY;
  const stepping = gameStepping.get(ctx);
  if (!stepping) return now + GAME_WAKE_INTERVAL_MS;
  const at = (steps: number) => now - stepping.carry * 1000 + steps * GAME_STEP_MS;
  if (!petAtRest(ctx.state)) return at(GAME_STEPS_PER_WAKE);
  const stepAt = (step: number) => gameStepTime(stepping, stepping.done + step);
  const steps = stepsUntilDecision(gameScene(ctx), shownGameScene(ctx), stepAt, GAME_STEP_MS, GAME_STEPS_AHEAD);
  return at(steps ?? GAME_STEPS_PER_WAKE);
}

export function installGames(ctx: PetContext): GamesFeature {
  return registerFeature(ctx, 'games', {
    ensureInitialized: () => ensurePlayGameInitialized(ctx),
    render: () => renderPlayGame(ctx),
    updateHud: () => updatePlayGameHud(ctx),
    resetProgress: (options) => resetPlayGameProgress(ctx, options),
    platforms: () => playGamePlatformEdges(ctx.state),
    stepDynamics: (delta, now) => updateGameDynamics(ctx, delta, now),
    stepCollection: (now) => updateGameCollection(ctx, now),
    steps: (delta, now) => playSteps(ctx, delta, now),
    stepsOnOwnClock: () => steppedByShell(ctx),
    syncDrawing: () => syncPlayGameDrawing(ctx),
    releaseBasketThrow: (velocityX, velocityY) => releasePlayBasketThrow(ctx, velocityX, velocityY),
    collectibleSkinChanged: () => {
      if (applyCollectibleSkin(ctx.state.playGame, ctx.config.play.collectible_skin)) renderPlayGame(ctx);
    },
    layoutRects: (world) => (gameDrawnByShell(ctx) ? [] : playGameRects(ctx.state, world)),
    placeElements: (layout) => positionPlayGameElements(ctx, layout),
    nextFrameAt: (now) => gameNextFrameAt(ctx, now),
    nextStepAt: (now) => gameNextStepAt(ctx, now),
    framePaceMs: () => gamePaceMs(ctx),
  });
}
