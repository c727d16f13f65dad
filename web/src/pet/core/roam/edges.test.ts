import { describe, expect, it } from 'vitest';
import type { PlatformWindow } from '../world';
import {
  connectedBottomEdge,
  connectedSideEdge,
  connectedTopEdge,
  edgeTarget,
  findEdgeById,
  findLandingEdge,
  findWallCatchEdge,
  getEdges,
  horizontalSupportEdgeAtCurrentPosition,
  movementRange,
  resolveEdge,
  verticalContactEdgeAtCurrentPosition,
  type Edge,
} from './edges';
import { sceneInput, windowAt, WORLD } from './testScene';

// World 0,0 .. 1280,800; the pet is 100 x 100; edge padding 10.
const scene = sceneInput();
const edgesOf = (...windows: PlatformWindow[]) => getEdges(scene, windows);
const ids = (edges: Edge[]) => edges.map((edge) => edge.id);
const edge = (edges: Edge[], id: string) => {
  const found = findEdgeById(edges, id);
  if (!found) throw new Error(`no edge ${id}`);
  return found;
};

describe('platform edges', () => {
  it('lists the floor, the walls, each window side the pet fits on, then the game platforms', () => {
    const edges = getEdges({ ...scene, gamePlatforms: [{ id: 'game-1', x1: 100, x2: 300, y: 500 }] }, [
      windowAt(7, 300, 300, 400, 300),
      windowAt(8, 800, 200, 300, 300),
    ]);
    expect(ids(edges)).toEqual([
      'floor',
      'leftWall',
      'rightWall',
      'window:7:top',
      'window:7:bottom',
      'window:7:left',
      'window:7:right',
      'window:8:top',
      'window:8:bottom',
      'window:8:left',
      'window:8:right',
      'game-1',
    ]);
    expect(edge(edges, 'window:7:top')).toMatchObject({ kind: 'windowTop', x1: 300, x2: 700, y: 300, windowId: 7 });
    expect(edge(edges, 'window:7:left')).toMatchObject({ kind: 'windowLeft', side: 'left', x: 300, y1: 300, y2: 600 });
    expect(edge(edges, 'window:7:right')).toMatchObject({ kind: 'windowRight', side: 'right', x: 700 });
    expect(edge(edges, 'floor')).toMatchObject({ x1: 0, x2: 1280, y: 800 });
  });

  it.each([
    // window (id 1) -> the window edges present
    ['a top less than the pet height below the world top', windowAt(1, 300, 60, 400, 300), ['bottom', 'left', 'right']],
    ['a window wider than the world', windowAt(1, -100, 300, 1600, 300), ['top', 'bottom']],
    ['a left side nearer than the pet width to the world left', windowAt(1, 50, 300, 400, 300), ['top', 'bottom', 'right']],
    ['a right side nearer than the pet width to the world right', windowAt(1, 800, 300, 400, 300), ['top', 'bottom', 'left']],
    ['a window narrower than the pet plus padding (119)', windowAt(1, 300, 300, 119, 300), ['left', 'right']],
    ['a window exactly as wide as the pet plus padding (120)', windowAt(1, 300, 300, 120, 300), ['top', 'bottom', 'left', 'right']],
    ['a window lower than the pet plus padding (119)', windowAt(1, 300, 300, 400, 119), ['top', 'bottom']],
    ['a bottom below the world bottom', windowAt(1, 300, 500, 400, 400), ['top', 'left', 'right']],
  ])('%s', (_name, window, parts) => {
    expect(ids(edgesOf(window)).slice(3)).toEqual(parts.map((part) => `window:1:${part}`));
  });

  it('clamps the extent of a window wider than the world to the world', () => {
    const edges = edgesOf(windowAt(1, -100, 300, 1600, 300));
    expect(edge(edges, 'window:1:top')).toMatchObject({ x1: 0, x2: 1280 });
    expect(edge(edges, 'window:1:bottom')).toMatchObject({ x1: 0, x2: 1280, y: 600 });
  });

  it('keeps the ids of a window across rebuilds, so a moved window moves its edges', () => {
    const before = edge(edgesOf(windowAt(7, 300, 300, 400, 300)), 'window:7:top');
    const after = resolveEdge(edgesOf(windowAt(7, 320, 280, 400, 300)), before);
    expect(after).toMatchObject({ id: 'window:7:top', x1: 320, y: 280 });
    expect(resolveEdge(edgesOf(), before)).toBeNull();
    expect(resolveEdge(edgesOf(), 'nowhere')).toBeNull();
  });
});

describe('placement and movement range', () => {
  const edges = edgesOf(windowAt(7, 300, 300, 400, 300));
  const source = { x: 250, y: 350 };

  it.each([
    // edge -> where the pet is put from (250, 350)
    ['floor', { x: 250, y: 700 }],
    ['leftWall', { x: 0, y: 350 }], // inside the world, against its left side
    ['rightWall', { x: 1180, y: 350 }],
    ['window:7:left', { x: 200, y: 350 }], // outside the window, to its left
    ['window:7:right', { x: 700, y: 350 }],
    ['window:7:top', { x: 300, y: 200 }], // x clamped to the top's start
    ['window:7:bottom', { x: 300, y: 500 }], // feet on the lower border line
  ])('places the pet on %s', (id, placement) => {
    expect(edgeTarget(edge(edges, id), source, scene)).toEqual(placement);
  });

  it('has no placement on a side shorter than the pet', () => {
    const short: Edge = { id: 's', kind: 'windowLeft', orientation: 'vertical', side: 'left', x: 300, y1: 0, y2: 90 };
    expect(edgeTarget(short, source, scene)).toBeNull();
    expect(movementRange(short, scene)).toBeNull();
  });

  it.each([
    // x1, x2 -> min, max: p = min(10, 0.18 x width); centre may stand from x1 + p to x2 - p
    [500, 700, 460, 640],
    [500, 560, 460, 500], // narrower than the pet: p = 10
    [500, 540, 457.2, 482.8], // p = 0.18 x 40 = 7.2
  ])('gives a game platform from %s to %s the range %s..%s', (x1, x2, min, max) => {
    const range = movementRange({ id: 'g', kind: 'gamePlatform', orientation: 'horizontal', x1, x2, y: 500 }, scene);
    expect(range?.min).toBeCloseTo(min, 9);
    expect(range?.max).toBeCloseTo(max, 9);
  });

  it('ranges over the whole sprite on other edges', () => {
    expect(movementRange(edge(edges, 'window:7:top'), scene)).toEqual({ axis: 'x', min: 300, max: 600, span: 300 });
    expect(movementRange(edge(edges, 'window:7:left'), scene)).toEqual({ axis: 'y', min: 300, max: 500, span: 200 });
  });
});

describe('connected edges', () => {
  const edges = edgesOf(windowAt(7, 300, 300, 400, 300), windowAt(9, 50, 300, 400, 300));

  it.each([
    ['floor', 'left', 'leftWall'],
    ['floor', 'right', 'rightWall'],
    ['window:7:top', 'right', 'window:7:right'],
    ['window:7:bottom', 'left', 'window:7:left'],
    ['window:9:top', 'left', null], // window 9 has no left side (too near the world's left)
    ['leftWall', 'left', null],
  ] as const)('walks from %s around its %s corner onto %s', (from, side, to) => {
    expect(connectedSideEdge(edges, edge(edges, from), side)?.id ?? null).toBe(to);
  });

  it('climbs from a window side onto the same window top or bottom, and from a desktop wall onto nothing', () => {
    expect(connectedTopEdge(edges, edge(edges, 'window:7:left'))?.id).toBe('window:7:top');
    expect(connectedBottomEdge(edges, edge(edges, 'window:7:right'))?.id).toBe('window:7:bottom');
    expect(connectedTopEdge(edges, edge(edges, 'leftWall'))).toBeNull();
    expect(connectedBottomEdge(edges, edge(edges, 'rightWall'))).toBeNull();
  });
});

describe('edge queries', () => {
  const edges = edgesOf(windowAt(7, 300, 300, 400, 300));

  it.each([
    // pet top-left -> support edge (window top at y 300 from 300 to 700; centre = x + 50)
    [{ x: 400, y: 205 }, 'window:7:top'], // feet 5 above the line
    [{ x: 400, y: 210 }, 'window:7:top'], // exactly 10 below it
    [{ x: 400, y: 211 }, null], // 11 below
    [{ x: 255, y: 200 }, null], // centre 305 is within the padding of the top's start
    [{ x: 255, y: 695 }, 'floor'],
  ])('finds the support under a pet at %j: %s', (position, id) => {
    expect(horizontalSupportEdgeAtCurrentPosition(edges, scene, position)?.id ?? null).toBe(id);
  });

  it('prefers the nearest support line, the earlier edge on a tie', () => {
    const two = edgesOf(windowAt(1, 300, 300, 400, 300), windowAt(2, 300, 306, 400, 300));
    expect(horizontalSupportEdgeAtCurrentPosition(two, scene, { x: 400, y: 204 })?.id).toBe('window:2:top');
    expect(horizontalSupportEdgeAtCurrentPosition(two, scene, { x: 400, y: 203 })?.id).toBe('window:1:top');
  });

  it.each([
    [{ x: 2, y: 300 }, 'leftWall'],
    [{ x: 4, y: 300 }, null],
    [{ x: 198, y: 350 }, 'window:7:left'],
    [{ x: 198, y: 195 }, null], // bottom 295 does not reach the side's padded span (310..590)
    [{ x: 1181, y: 100 }, 'rightWall'],
  ])('finds the wall a pet at %j touches: %s', (position, id) => {
    expect(verticalContactEdgeAtCurrentPosition(edges, scene, position)?.id ?? null).toBe(id);
  });

  it.each([
    // landing query -> edge
    ['falling through the top', { position: { x: 400, y: 205 }, vy: 100, previousBottom: 295, nextBottom: 305 }, 'window:7:top'],
    ['rising through it', { position: { x: 400, y: 205 }, vy: -1, previousBottom: 295, nextBottom: 305 }, null],
    ['reaching the world bottom', { position: { x: 400, y: 705 }, vy: 100, previousBottom: 795, nextBottom: 805 }, null],
    ['beside the padded extent', { position: { x: 651, y: 205 }, vy: 100, previousBottom: 295, nextBottom: 305 }, null],
    [
      'dropping through it',
      { position: { x: 400, y: 205 }, vy: 100, previousBottom: 295, nextBottom: 305, isDropThroughEdge: () => true },
      null,
    ],
  ])('lands %s: %s', (_name, query, id) => {
    expect(findLandingEdge(edges, scene, query)?.id ?? null).toBe(id);
  });

  it('lands on the highest of two lines crossed in one step', () => {
    const two = edgesOf(windowAt(1, 300, 302, 400, 300), windowAt(2, 300, 300, 400, 300));
    const query = { position: { x: 400, y: 210 }, vy: 400, previousBottom: 290, nextBottom: 310 };
    expect(findLandingEdge(two, scene, query)?.id).toBe('window:2:top');
  });

  it('catches the wall met first when two are crossed in one step', () => {
    // Left sides at 500 and 530 put the pet at x 400 and 430.
    const two = edgesOf(windowAt(1, 500, 200, 200, 400), windowAt(2, 530, 200, 200, 400));
    expect(findWallCatchEdge(two, scene, { x: 390, y: 300 }, { x: 440, y: 300 })?.id).toBe('window:1:left');
    expect(findWallCatchEdge(two, scene, { x: 440, y: 300 }, { x: 390, y: 300 })?.id).toBe('window:2:left');
  });

  it.each([
    ['a step of less than 0.1 point', { x: 399.95, y: 300 }, { x: 400.04, y: 300 }],
    ['a band above the side', { x: 390, y: 50 }, { x: 440, y: 60 }], // band 50..160, span 210..590
    ['a step that stops short', { x: 390, y: 300 }, { x: 399, y: 300 }],
  ])('catches nothing on %s', (_name, previous, next) => {
    const one = edgesOf(windowAt(1, 500, 200, 200, 400));
    expect(findWallCatchEdge(one, scene, previous, next)).toBeNull();
  });
});
