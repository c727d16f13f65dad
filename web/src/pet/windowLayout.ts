// The layout engine wired to the page: the scene is read from the pet state,
// the layout is written to the page's style variables and classes, and the
// window is moved with `move_pet_window` (with the sprite's frame when the
// shell draws it and it changed in the same step).

import type { PetContext } from './context';
import { estimateBubbleSize } from './core/bubble';
import { playGameVisible } from './core/games/framework';
import { computeLayout, type LayoutRecord, type LayoutScene, type Rect } from './core/layout';
import { LayoutEngine, withHiddenStage, type StageVisibility } from './core/layoutEngine';
import { placeAt } from './core/place';
import { px } from './core/tables';
import { getWorld, palHeight, palWidth } from './geometry';
import { gameDrawnByShell } from './gamesNative';
import { movePetWindow } from './shellDrawnSprite';
import { updateWindowShape } from './windowShape';

export const LAYOUTING_CLASS = 'is-pal-layouting';

// The window box a shown game has held so far, with the game and the world
// it was held for: another game, another world or no game starts over.
interface HeldGameWindow {
  key: string;
  box: Rect;
}

const heldGameWindows = new WeakMap<PetContext, HeldGameWindow>();

function gameWindowKey(ctx: PetContext, world: LayoutScene['world']): string | null {
  // Drawn by the shell, the game's pieces are not in the pet's window.
  if (!playGameVisible(ctx.state) || gameDrawnByShell(ctx)) return null;
  return `${ctx.state.playGame.mode}@${world.left},${world.top},${world.width}x${world.height}`;
}

// While a game is shown its window only grows, so that a pet moving about
// does not resize (and so repaint) the large window at every step; it goes
// back to the pet's own size when the game ends or play mode is left. (Only
// while the page draws the game itself.)
function gameWindowScene(ctx: PetContext, world: LayoutScene['world']): LayoutScene['gameWindow'] {
  const key = gameWindowKey(ctx, world);
  if (key === null) return null;
  const held = heldGameWindows.get(ctx);
  return { held: held?.key === key ? held.box : null };
}

export function layoutScene(ctx: PetContext): LayoutScene {
  const { state, elements } = ctx;
  const now = ctx.env.clock();
  const world = getWorld(ctx);
  const bubbleWanted = state.bubbleVisible || state.bubbleClosingUntil > now;
  const bubbleSize = bubbleWanted
    ? estimateBubbleSize(elements.bubbleText?.textContent ?? '', ctx.layout, state.aiChat.active)
    : null;
  const indicator = state.mode === 'standby' && state.aiChat.sessions.length > 0;
  return {
    world,
    ...placeAt(state, now),
    spriteWidth: palWidth(ctx),
    spriteHeight: palHeight(ctx),
    layout: ctx.layout,
    bubble: bubbleSize
      ? { placement: state.bubblePlacement, composer: state.aiChat.active, ...bubbleSize }
      : null,
    chatIndicator: indicator,
    chatHistory: indicator && state.aiChat.historyVisible,
    teleport: state.teleport ? { from: state.teleport.from, to: state.teleport.to } : null,
    gameRects: ctx.featureOrder.flatMap(({ face }) => face.layoutRects?.(world) ?? []),
    gameWindow: gameWindowScene(ctx, world),
  };
}

export function applyLayout(ctx: PetContext, layout: LayoutRecord): void {
  const { render, elements, state } = ctx;
  // A bubble that left the layout keeps its last place: when it was hidden
  // at once (a mode change) it fades out where it stood, not in a corner.
  const hasPiece = (kind: LayoutRecord['pieces'][number]['kind']) => layout.pieces.some((piece) => piece.kind === kind);
  const bubbleVariables: [string, number][] = hasPiece('bubble')
    ? [
        ['--bubble-x', layout.bubbleX],
        ['--bubble-y', layout.bubbleY],
      ]
    : [];
  // The vortices show only while a teleport runs: between teleports their
  // places (which follow the moving pet) would restyle the whole page for
  // nothing seen.
  const teleportVariables: [string, number][] = hasPiece('teleport')
    ? [
        ['--teleport-origin-x', layout.teleportOriginX],
        ['--teleport-origin-y', layout.teleportOriginY],
        ['--teleport-destination-x', layout.teleportDestinationX],
        ['--teleport-destination-y', layout.teleportDestinationY],
      ]
    : [];
  const variables: [string, number][] = [
    ['--stage-width', layout.stageWidth],
    ['--stage-height', layout.stageHeight],
    ['--pal-x', layout.palX],
    ['--pal-y', layout.palY],
    ...bubbleVariables,
    ['--chat-indicator-x', layout.chatIndicatorX],
    ['--chat-indicator-y', layout.chatIndicatorY],
    ['--chat-history-x', layout.chatHistoryX],
    ['--chat-history-y', layout.chatHistoryY],
    ...teleportVariables,
  ];
  for (const [name, value] of variables) render.setRootStyleProperty(name, px(value));
  render.setStageSize(elements.stage, px(layout.stageWidth), px(layout.stageHeight));

  const bubble = elements.bubble;
  if (bubble) {
    // Toggling to the state a class already has changes nothing on the page.
    bubble.classList.toggle('is-visible', state.bubbleVisible);
    for (const side of ['right', 'left', 'top', 'bottom'] as const) {
      bubble.classList.toggle(`is-${side}`, layout.bubbleSide === side);
    }
  }
  // The mode on the page body, for the stylesheet and for anyone looking at
  // the page from outside; every mode change is followed by a layout.
  const body = ctx.env.document.body;
  if (body.dataset.palMode !== state.mode) body.dataset.palMode = state.mode;
  for (const { face } of ctx.featureOrder) face.placeElements?.(layout);
  const gameKey = layout.gameWindow ? gameWindowKey(ctx, layout.world) : null;
  if (layout.gameWindow && gameKey !== null) heldGameWindows.set(ctx, { key: gameKey, box: layout.gameWindow });
  else heldGameWindows.delete(ctx);
  ctx.appliedLayout = layout;
  updateWindowShape(ctx);
}

function stageVisibility(ctx: PetContext): StageVisibility {
  const body = ctx.env.document.body;
  return {
    hidden: () => body.classList.contains(LAYOUTING_CLASS),
    hide: () => body.classList.add(LAYOUTING_CLASS),
    show: () => body.classList.remove(LAYOUTING_CLASS),
    nextPaint: () => new Promise<void>((resolve) => void ctx.env.requestFrame(() => resolve())),
  };
}

export function installLayoutEngine(ctx: PetContext): LayoutEngine {
  const stage = stageVisibility(ctx);
  const engine = new LayoutEngine(ctx.state, {
    computeLayout: () => computeLayout(layoutScene(ctx)),
    applyLayout: (layout) => applyLayout(ctx, layout),
    moveWindow: (rect) => movePetWindow(ctx, rect),
    withHiddenStage: (action) => withHiddenStage(stage, action),
    stageHidden: stage.hidden,
    teleportRunning: () => ctx.state.teleport !== null,
    beforeWindowMove: () => {
      const now = ctx.env.clock();
      ctx.captureRect.offer({ ...placeAt(ctx.state, now), width: palWidth(ctx), height: palHeight(ctx) }, now);
    },
    applyInput: (input) => {
      for (const { face } of ctx.featureOrder) face.applyLayoutInput?.(input);
    },
    log: ctx.env.log,
  });
  ctx.engine = engine;
  ctx.requestLayout = (transaction = {}) => engine.requestLayout(transaction);
  return engine;
}

// The frame loop's layout: at most one request per 1/20 s while a layout
// was sent; every frame while the last layout is forgotten.
export const PHYSICS_LAYOUT_INTERVAL_MS = 1000 / 20;
// Frames of a moving pet come 42 to 59 ms apart; a frame a little early
// still lays out, or the window would follow at half the rate.
const PHYSICS_LAYOUT_SLACK_MS = 9;

export function requestPhysicsLayout(ctx: PetContext, now: number): void {
  const since = now - ctx.lastPhysicsLayoutAt;
  if (ctx.state.lastLayout && since < PHYSICS_LAYOUT_INTERVAL_MS - PHYSICS_LAYOUT_SLACK_MS) return;
  ctx.lastPhysicsLayoutAt = now;
  void ctx.requestLayout({ reason: 'physics-tick', visibility: 'visible', priority: 'background' });
}
