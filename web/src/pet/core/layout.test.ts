import { describe, expect, it } from 'vitest';
import {
  computeLayout,
  GAME_WINDOW_GROWTH,
  gameWindowBox,
  layoutChanged,
  layoutTransactionShouldHide,
  mergeLayoutTransactions,
  normalizeLayoutTransaction,
  windowSize,
  type LayoutScene,
} from './layout';
import type { LayoutTable } from './tables';
import { worldFromRect } from './world';

// Defaults: cell 192 x 208 at size 0.8 gives a 153.6 x 166.4 sprite box; the
// bubble is 236 x 88 at scale 0.7 = 165.2 x 61.6.
const W = 153.6;
const H = 166.4;
const LAYOUT: LayoutTable = {
  margin: 24,
  bubbleWidth: 165.2,
  bubbleHeight: 61.6,
  bubbleScale: 0.7,
  bubbleTextSize: 12,
  bubbleGap: 16,
  bubbleTop: 44,
};
const WORLD = worldFromRect(0, 0, 1280, 800);

function scene(overrides: Partial<LayoutScene> = {}): LayoutScene {
  return {
    world: WORLD,
    x: 300,
    y: 633.6,
    spriteWidth: W,
    spriteHeight: H,
    layout: LAYOUT,
    bubble: null,
    chatIndicator: false,
    chatHistory: false,
    teleport: null,
    gameRects: [],
    ...overrides,
  };
}

// Numbers compared to a few decimals, texts exactly.
function expectFields(actual: object, expected: Record<string, number | string>) {
  for (const [key, value] of Object.entries(expected)) {
    const got = (actual as Record<string, unknown>)[key];
    if (typeof value === 'number') expect(got, key).toBeCloseTo(value, 6);
    else expect(got, key).toBe(value);
  }
}

const sideBubble = { placement: 'side' as const, width: 165.2, height: 61.6, composer: false };

describe('layout sizes and positions', () => {
  it.each([
    // name, scene, expected fields (derived by hand in the comments)
    [
      // 153.6 + 2 x 24 by 166.4 + 2 x 24; window at round(300 - 24), round(633.6 - 24).
      'an idle pet',
      scene(),
      { stageWidth: 201.6, stageHeight: 214.4, palX: 24, palY: 24, windowX: 276, windowY: 610, bubbleSide: 'right' },
    ],
    [
      // Bubble at x = W + 16 = 169.6, width 165.2: right edge 334.8, + 48.
      'a bubble on the right',
      scene({ bubble: sideBubble }),
      { stageWidth: 382.8, stageHeight: 214.4, palX: 24, palY: 24, bubbleX: 193.6, bubbleY: 68, bubbleSide: 'right' },
    ],
    [
      // A bubble reaching below the sprite: 44 + 150 = 194 below its top, + 48.
      'a tall bubble grows the stage downward only',
      scene({ bubble: { ...sideBubble, height: 150 } }),
      { stageHeight: 242, palX: 24, palY: 24 },
    ],
    [
      // The composer keeps a 4-point gap: x = W + 4 = 157.6.
      'the composer beside the sprite',
      scene({ bubble: { placement: 'side', width: 210, height: 34, composer: true } }),
      { bubbleX: 24 + 157.6, stageWidth: 157.6 + 210 + 48 },
    ],
  ])('%s', (_name, input, expected) => {
    expectFields(computeLayout(input), expected);
  });

  it('places a bubble on the left when the pet stands near the right edge', () => {
    // 100 points of room < 165.2 + 16 + 24: bubble at -181.2, so palX = 24 + 181.2.
    const layout = computeLayout(scene({ x: 1280 - W - 100, bubble: sideBubble }));
    expect(layout.bubbleSide).toBe('left');
    expect(layout.palX).toBeCloseTo(205.2);
    expect(layout.bubbleX).toBeCloseTo(24);
    expect(layout.stageWidth).toBeCloseTo(382.8);
    // round(1026.4 - 205.2)
    expect(layout.windowX).toBe(821);
  });

  it('puts a top bubble below the sprite when it would end above the world top + 4', () => {
    const top = { placement: 'top' as const, width: 165.2, height: 61.6, composer: false };
    // 300 - 61.6 - 16 >= 4: above, relative y -77.6, so the sprite sits 101.6 down.
    const above = computeLayout(scene({ y: 300, bubble: top }));
    expect(above.bubbleSide).toBe('top');
    expect(above.palY).toBeCloseTo(101.6);
    expect(above.bubbleX).toBeCloseTo(above.palX + W / 2 - 165.2 / 2);
    // 50 - 61.6 - 16 < 4: below, relative y H + 16.
    const below = computeLayout(scene({ y: 50, bubble: top }));
    expect(below.bubbleSide).toBe('bottom');
    expect(below.palY).toBe(24);
    expect(below.bubbleY).toBeCloseTo(24 + H + 16);
  });

  it('keeps a top bubble on the screen horizontally', () => {
    const top = { placement: 'top' as const, width: 165.2, height: 61.6, composer: false };
    const layout = computeLayout(scene({ x: 0, y: 300, bubble: top }));
    // W / 2 - w / 2 = -5.8 is left of the world; it is moved to 0.
    expect(layout.bubbleX).toBeCloseTo(layout.palX);
  });

  it('spans both vortex squares during a teleport from one corner to the other', () => {
    const to = { x: 1280 - W, y: 800 - H };
    const layout = computeLayout(scene({ x: 0, y: 0, teleport: { from: { x: 0, y: 0 }, to } }));
    // Centres (76.8, 83.2) and (1203.2, 716.8), each with 120 points around.
    expect(layout.palX).toBeCloseTo(24 + 43.2);
    expect(layout.palY).toBeCloseTo(24 + 36.8);
    expect(layout.stageWidth).toBeCloseTo(1323.2 + 43.2 + 48);
    expect(layout.stageHeight).toBeCloseTo(836.8 + 36.8 + 48);
    expect(layout.teleportDestinationX - layout.teleportOriginX).toBeCloseTo(to.x);
    expect(layout.pieces.filter((piece) => piece.kind === 'teleport')).toHaveLength(2);
  });

  it('places the chat indicator over the sprite corner and the history beside it', () => {
    const layout = computeLayout(scene({ y: 0, chatIndicator: true, chatHistory: true }));
    // Indicator: x = W - 10; y = -8 raised to the world top (0 here).
    expect(layout.chatIndicatorX - layout.palX).toBeCloseTo(W - 10);
    expect(layout.chatIndicatorY - layout.palY).toBe(0);
    // History on the right: x = W + 12, y = 0.
    expect(layout.chatHistoryX - layout.palX).toBeCloseTo(W + 12);
    const nearEdge = computeLayout(scene({ x: 1280 - W - 50, y: 700, chatIndicator: true, chatHistory: true }));
    expect(nearEdge.chatHistoryX - nearEdge.palX).toBe(-292);
    // Its bottom stays inside the world: y = 800 - 700 - 220 = -120.
    expect(nearEdge.chatHistoryY - nearEdge.palY).toBe(-120);
  });

  it('shifts mini-game pieces from world points into the stage', () => {
    const layout = computeLayout(scene({ x: 300, y: 300, gameRects: [{ x: 1000, y: 100, width: 214, height: 112 }] }));
    expect(layout.stageWidth).toBeCloseTo(1214 - 300 + 48);
    expect(layout.palY).toBeCloseTo(24 + 200);
  });

  it('sends whole window sizes, rounded up', () => {
    expect(windowSize(computeLayout(scene()))).toEqual({ width: 202, height: 215 });
  });
});

describe('the window of a shown game', () => {
  const G = GAME_WINDOW_GROWTH;
  const SCOREBOARD = { kind: 'play-scoreboard', x: 1042, y: 24, width: 214, height: 112 };

  it.each([
    // name, pieces' box, held box -> window box (world points)
    ['the pieces with the margin, whole points outward', { x: 300.5, y: 300.2, width: 200, height: 100 }, null, { x: 276, y: 276, width: 249, height: 149 }],
    ['no margin past the world', { x: 10, y: 600, width: 1260, height: 200 }, null, { x: 0, y: 576, width: 1280, height: 224 }],
    ['a sprite at the world edge, its box off by a rounding error', { x: 1126.4, y: 633.6, width: 153.60000001, height: 166.4 }, null, { x: 1102, y: 609, width: 178, height: 191 }],
    ['a piece beyond the world is kept whole', { x: -30, y: 700, width: 100, height: 150 }, null, { x: -30, y: 676, width: 124, height: 174 }],
    ['a held box that holds them stays', { x: 400, y: 400, width: 100, height: 100 }, { x: 100, y: 0, width: 1180, height: 800 }, { x: 100, y: 0, width: 1180, height: 800 }],
    // Left side: 276 < 300, grown to 276 - G; the other sides stay.
    ['grows past what it needs on the side left', { x: 300, y: 400, width: 100, height: 100 }, { x: 300, y: 0, width: 980, height: 800 }, { x: 276 - G, y: 0, width: 980 + 24 + G, height: 800 }],
    // 20 - 24 is cut at the world's left; the growth too.
    ['grows no further than the world', { x: 20, y: 400, width: 100, height: 100 }, { x: 300, y: 0, width: 980, height: 800 }, { x: 0, y: 0, width: 1280, height: 800 }],
    ['grows on two sides at once', { x: 1200, y: 100, width: 80, height: 100 }, { x: 300, y: 300, width: 600, height: 300 }, { x: 300, y: 76 - G, width: 980, height: 600 - 76 + G }],
  ])('%s', (_name, pieces, held, expected) => {
    expect(gameWindowBox(pieces, 24, WORLD, held)).toEqual(expected);
  });

  it('keeps the window still while the pet moves inside the held box, and the sprite where the pet is', () => {
    const course = [SCOREBOARD, { kind: 'play-platform', x: 400, y: 500, width: 200, height: 32 }];
    const first = computeLayout(scene({ x: 450, y: 333.6, gameRects: course, gameWindow: { held: null } }));
    // From the platform's left - 24 to the world's right, from the world's
    // top to the platform's bottom (it stands on 500 with its 32-point glow) + 24.
    expect(first.gameWindow).toEqual({ x: 376, y: 0, width: 904, height: 556 });
    expect([first.windowX, first.windowY, first.stageWidth, first.stageHeight]).toEqual([376, 0, 904, 556]);
    let last = first;
    for (const x of [500.3, 700.7, 420.1]) {
      const next = computeLayout(scene({ x, y: 333.6, gameRects: course, gameWindow: { held: last.gameWindow } }));
      expect(layoutChanged(last, next)).toBe(false);
      expect(next.windowX + next.palX).toBeCloseTo(x, 6);
      last = next;
    }
    // Out of the box on the left: grows once, then holds again on the way back.
    const out = computeLayout(scene({ x: 340, y: 333.6, gameRects: course, gameWindow: { held: last.gameWindow } }));
    expect(out.gameWindow).toEqual({ x: 316 - G, y: 0, width: 1280 - 316 + G, height: 556 });
    const back = computeLayout(scene({ x: 500, y: 333.6, gameRects: course, gameWindow: { held: out.gameWindow } }));
    expect(layoutChanged(out, back)).toBe(false);
    // The pieces sit at the same place on the screen as in the world.
    const board = back.pieces.find((piece) => piece.part === 'play-scoreboard');
    expect([back.windowX + (board?.x ?? 0), back.windowY + (board?.y ?? 0)]).toEqual([1042, 24]);
  });

  it('spans the work area, not beyond, over a field game', () => {
    const field = [{ kind: 'play-bounds', x: 0, y: 0, width: 1280, height: 800 }, SCOREBOARD];
    const layout = computeLayout(scene({ gameRects: field, gameWindow: { held: null } }));
    expect([layout.windowX, layout.windowY, layout.stageWidth, layout.stageHeight]).toEqual([0, 0, 1280, 800]);
    // Without a game the margin goes around everything.
    expect(computeLayout(scene({ gameRects: field })).stageWidth).toBe(1328);
  });
});

describe('layout requests', () => {
  it.each([
    [{}, { reason: 'default', visibility: 'auto', input: 'preserve', priority: 'normal', waitForReady: false }],
    [{ skipHiddenLayout: true }, { visibility: 'visible', skipHiddenLayout: true }],
    [{ visibility: 'hidden', skipHiddenLayout: true }, { visibility: 'hidden' }],
    [{ priority: 'urgent', input: 'focus-all' }, { priority: 'normal', input: 'preserve' }],
  ] as const)('normalises %j', (input, expected) => {
    expect(normalizeLayoutTransaction(input as never)).toMatchObject(expected);
  });

  it.each([
    // pending, newer -> merged
    [
      { reason: 'a', priority: 'interactive', visibility: 'hidden' },
      { reason: 'b', priority: 'background', visibility: 'visible' },
      { reason: 'a', priority: 'interactive', visibility: 'hidden' },
    ],
    [{ reason: 'a', priority: 'normal' }, { reason: 'b', priority: 'normal' }, { reason: 'b', priority: 'normal' }],
    [
      { reason: 'a', input: 'focus-play', visibility: 'hidden', priority: 'interactive' },
      { reason: 'b', input: 'focus-chat', priority: 'background' },
      { reason: 'a', input: 'focus-play', visibility: 'visible' },
    ],
    [
      { reason: 'a', waitForReady: true },
      { reason: 'b', skipHiddenLayout: true },
      { waitForReady: true, skipHiddenLayout: true, input: 'preserve' },
    ],
  ] as const)('merges %j with %j', (pending, newer, expected) => {
    expect(mergeLayoutTransactions(pending as never, newer as never)).toMatchObject(expected);
  });

  it.each([
    // transaction, mode, teleport running, skip next hide -> hide
    [{}, 'free', false, false, true],
    [{ visibility: 'visible' }, 'free', false, false, false],
    [{}, 'play', false, false, false],
    [{ input: 'focus-play' }, 'standby', false, false, false],
    [{}, 'standby', true, false, false],
    [{}, 'free', false, true, false],
  ] as const)('a structural change for %j in %s mode (teleport %s, skip %s) hides: %s', (t, mode, teleport, skip, hide) => {
    const decision = layoutTransactionShouldHide(normalizeLayoutTransaction(t as never), {
      mode,
      teleportRunning: teleport,
      skipNextStructuralHide: skip,
    });
    expect(decision).toBe(hide);
  });
});
