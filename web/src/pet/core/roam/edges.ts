// The edges the pet stands, walks and climbs on: the world's floor and side
// walls, the outline of the platform windows, and the play game platforms.
// Edge ids are stable (a window's edges are named after its id), so motion
// holds edges by id and re-resolves them every step: a window that moves
// carries the pet along, one that closes lets it fall. The list order
// decides every tie below.

import type { PlatformTable } from '../tables';
import type { PlatformWindow, Point, World } from '../world';

export type HorizontalEdgeKind = 'desktopFloor' | 'windowTop' | 'windowBottom' | 'gamePlatform';
export type VerticalEdgeKind = 'desktopLeftWall' | 'desktopRightWall' | 'windowLeft' | 'windowRight';
export type EdgeSide = 'left' | 'right';

export type HorizontalEdge = {
  id: string;
  kind: HorizontalEdgeKind;
  orientation: 'horizontal';
  x1: number;
  x2: number;
  y: number;
  windowId?: number;
};

export type VerticalEdge = {
  id: string;
  kind: VerticalEdgeKind;
  orientation: 'vertical';
  x: number;
  y1: number;
  y2: number;
  side: EdgeSide;
  windowId?: number;
};

export type Edge = HorizontalEdge | VerticalEdge;

// A platform of the play game layer, already in edge geometry.
export interface GamePlatform {
  id: string;
  x1: number;
  x2: number;
  y: number;
}

// What edges are built from and measured against.
export interface EdgeScene {
  world: World;
  palWidth: number;
  palHeight: number;
  platform: Pick<PlatformTable, 'edgePadding'>;
  gamePlatforms?: readonly GamePlatform[];
}

export const FLOOR_EDGE_ID = 'floor';
export const LEFT_WALL_EDGE_ID = 'leftWall';
export const RIGHT_WALL_EDGE_ID = 'rightWall';

export function windowEdgeId(windowId: number, part: 'top' | 'bottom' | 'left' | 'right'): string {
  return `window:${windowId}:${part}`;
}

function clampInto(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

export function floorEdge(world: World): HorizontalEdge {
  return {
    id: FLOOR_EDGE_ID,
    kind: 'desktopFloor',
    orientation: 'horizontal',
    x1: world.left,
    x2: world.right,
    y: world.bottom,
  };
}

// The edge list: floor, left wall, right wall, then each platform window's
// top, bottom, left and right edges (each only when the pet fits on it), then
// the game platforms.
export function getEdges(scene: EdgeScene, platformWindows: readonly PlatformWindow[]): Edge[] {
  const { world, palWidth, palHeight } = scene;
  const padding = scene.platform.edgePadding;
  const edges: Edge[] = [
    floorEdge(world),
    {
      id: LEFT_WALL_EDGE_ID,
      kind: 'desktopLeftWall',
      orientation: 'vertical',
      x: world.left,
      y1: world.top,
      y2: world.bottom,
      side: 'left',
    },
    {
      id: RIGHT_WALL_EDGE_ID,
      kind: 'desktopRightWall',
      orientation: 'vertical',
      x: world.right,
      y1: world.top,
      y2: world.bottom,
      side: 'right',
    },
  ];
  for (const window of platformWindows) {
    const left = window.x;
    const right = window.x + window.width;
    const top = window.y;
    const bottom = window.y + window.height;
    const x1 = clampInto(left, world.left, world.right);
    const x2 = clampInto(right, world.left, world.right);
    const y1 = clampInto(top, world.top, world.bottom);
    const y2 = clampInto(bottom, world.top, world.bottom);
    const wideEnough = x2 - x1 >= palWidth + 2 * padding;
    const tallEnough = y2 - y1 >= palHeight + 2 * padding;
    const common = { windowId: window.id };
    if (wideEnough && top - palHeight >= world.top) {
      edges.push({
        id: windowEdgeId(window.id, 'top'),
        kind: 'windowTop',
        orientation: 'horizontal',
        x1,
        x2,
        y: top,
        ...common,
      });
    }
    if (wideEnough && bottom <= world.bottom) {
      edges.push({
        id: windowEdgeId(window.id, 'bottom'),
        kind: 'windowBottom',
        orientation: 'horizontal',
        x1,
        x2,
        y: bottom,
        ...common,
      });
    }
    if (tallEnough && left - palWidth >= world.left) {
      edges.push({
        id: windowEdgeId(window.id, 'left'),
        kind: 'windowLeft',
        orientation: 'vertical',
        x: left,
        y1,
        y2,
        side: 'left',
        ...common,
      });
    }
    if (tallEnough && right + palWidth <= world.right) {
      edges.push({
        id: windowEdgeId(window.id, 'right'),
        kind: 'windowRight',
        orientation: 'vertical',
        x: right,
        y1,
        y2,
        side: 'right',
        ...common,
      });
    }
  }
  for (const platform of scene.gamePlatforms ?? []) {
    const { id, x1, x2, y } = platform;
    edges.push({ id, kind: 'gamePlatform', orientation: 'horizontal', x1, x2, y });
  }
  return edges;
}

export interface MovementRange {
  axis: 'x' | 'y';
  min: number;
  max: number;
  span: number;
}

// The interval of the pet's x (horizontal edges) or y (vertical edges) along
// an edge; null when the pet does not fit. On a game platform the pet's
// centre may come within a small margin of either end.
export function movementRange(edge: Edge, scene: EdgeScene): MovementRange | null {
  if (edge.orientation === 'horizontal') {
    if (edge.kind === 'gamePlatform') {
      const margin = Math.min(scene.platform.edgePadding, 0.18 * (edge.x2 - edge.x1));
      const min = edge.x1 - scene.palWidth / 2 + margin;
      const max = edge.x2 - scene.palWidth / 2 - margin;
      return { axis: 'x', min, max, span: max - min };
    }
    const min = edge.x1;
    const max = edge.x2 - scene.palWidth;
    return max < min ? null : { axis: 'x', min, max, span: max - min };
  }
  const min = edge.y1;
  const max = edge.y2 - scene.palHeight;
  return max < min ? null : { axis: 'y', min, max, span: max - min };
}

// Where the pet stands on an edge, starting from a source position: feet on
// a horizontal line; clinging to the desktop walls from inside the world and
// to a window's sides from outside the window.
export function edgeTarget(edge: Edge, source: Point, scene: EdgeScene): Point | null {
  if (edge.orientation === 'horizontal') {
    const range = movementRange(edge, scene);
    if (!range) return null;
    return { x: clampInto(source.x, range.min, range.max), y: edge.y - scene.palHeight };
  }
  if (edge.y2 - scene.palHeight < edge.y1) return null;
  const y = clampInto(source.y, edge.y1, edge.y2 - scene.palHeight);
  const x = edge.kind === 'desktopLeftWall' || edge.kind === 'windowRight' ? edge.x : edge.x - scene.palWidth;
  return { x, y };
}

export function findEdgeById(edges: readonly Edge[], id: string | null | undefined): Edge | null {
  if (typeof id !== 'string') return null;
  return edges.find((edge) => edge.id === id) ?? null;
}

// The current edge for an id or for an edge record (by its id).
export function resolveEdge(edges: readonly Edge[], edgeOrId: Edge | string | null | undefined): Edge | null {
  if (typeof edgeOrId === 'string') return findEdgeById(edges, edgeOrId);
  return edgeOrId ? findEdgeById(edges, edgeOrId.id) : null;
}

// The wall or window side a pet walks onto at one end of a horizontal edge.
export function connectedSideEdge(edges: readonly Edge[], edge: Edge, side: EdgeSide): Edge | null {
  if (edge.kind === 'desktopFloor') {
    return findEdgeById(edges, side === 'left' ? LEFT_WALL_EDGE_ID : RIGHT_WALL_EDGE_ID);
  }
  if ((edge.kind === 'windowTop' || edge.kind === 'windowBottom') && edge.windowId !== undefined) {
    return findEdgeById(edges, windowEdgeId(edge.windowId, side));
  }
  return null;
}

function connectedWindowEdge(edges: readonly Edge[], edge: Edge, part: 'top' | 'bottom'): Edge | null {
  if ((edge.kind === 'windowLeft' || edge.kind === 'windowRight') && edge.windowId !== undefined) {
    return findEdgeById(edges, windowEdgeId(edge.windowId, part));
  }
  return null;
}

// The window's top or bottom edge a pet climbs onto from one of its sides.
export function connectedTopEdge(edges: readonly Edge[], edge: Edge): Edge | null {
  return connectedWindowEdge(edges, edge, 'top');
}

export function connectedBottomEdge(edges: readonly Edge[], edge: Edge): Edge | null {
  return connectedWindowEdge(edges, edge, 'bottom');
}

function centerX(position: Point, scene: EdgeScene): number {
  return position.x + scene.palWidth / 2;
}

function withinPaddedExtent(edge: HorizontalEdge, center: number, padding: number): boolean {
  return edge.x1 + padding <= center && center <= edge.x2 - padding;
}

// The horizontal edge under the pet's feet (within the tolerance), the
// nearest one winning; the floor takes part.
export function horizontalSupportEdgeAtCurrentPosition(
  edges: readonly Edge[],
  scene: EdgeScene,
  position: Point,
  tolerance = 10,
): HorizontalEdge | null {
  const bottom = position.y + scene.palHeight;
  const center = centerX(position, scene);
  let best: HorizontalEdge | null = null;
  let bestDistance = Infinity;
  for (const edge of edges) {
    if (edge.orientation !== 'horizontal') continue;
    const distance = Math.abs(bottom - edge.y);
    if (distance > tolerance || !withinPaddedExtent(edge, center, scene.platform.edgePadding)) continue;
    if (distance < bestDistance) {
      best = edge;
      bestDistance = distance;
    }
  }
  return best;
}

function overlapsSpan(edge: VerticalEdge, top: number, bottom: number, padding: number): boolean {
  return bottom >= edge.y1 + padding && top <= edge.y2 - padding;
}

// The wall or window side the pet touches (its placement within the
// tolerance of the pet's x), the nearest one winning.
export function verticalContactEdgeAtCurrentPosition(
  edges: readonly Edge[],
  scene: EdgeScene,
  position: Point,
  tolerance = 3,
): VerticalEdge | null {
  const padding = scene.platform.edgePadding;
  let best: VerticalEdge | null = null;
  let bestDistance = Infinity;
  for (const edge of edges) {
    if (edge.orientation !== 'vertical') continue;
    if (!overlapsSpan(edge, position.y, position.y + scene.palHeight, padding)) continue;
    const placement = edgeTarget(edge, position, scene);
    if (!placement) continue;
    const distance = Math.abs(placement.x - position.x);
    if (distance <= tolerance && distance < bestDistance) {
      best = edge;
      bestDistance = distance;
    }
  }
  return best;
}

export interface LandingQuery {
  // The pet's position after the step (its x decides the centre).
  position: Point;
  vy: number;
  previousBottom: number;
  nextBottom: number;
  // Skips the game platform the pet is dropping through.
  isDropThroughEdge?: (edge: Edge) => boolean;
}

// The horizontal edge (other than the floor) the falling pet's bottom crossed
// in this step, the highest on screen winning. Nothing while rising; the
// world bottom is the caller's to test.
export function findLandingEdge(edges: readonly Edge[], scene: EdgeScene, query: LandingQuery): HorizontalEdge | null {
  if (query.vy < 0) return null;
  const center = centerX(query.position, scene);
  let best: HorizontalEdge | null = null;
  for (const edge of edges) {
    if (edge.orientation !== 'horizontal' || edge.kind === 'desktopFloor') continue;
    if (edge.y < query.previousBottom || edge.y > query.nextBottom) continue;
    if (!withinPaddedExtent(edge, center, scene.platform.edgePadding)) continue;
    if (query.isDropThroughEdge?.(edge)) continue;
    if (!best || edge.y < best.y) best = edge;
  }
  return best;
}

// The wall or window side whose placement x the pet crossed in this step
// while its swept band overlapped the side's span; the first one met wins.
export function findWallCatchEdge(
  edges: readonly Edge[],
  scene: EdgeScene,
  previous: Point,
  next: Point,
): VerticalEdge | null {
  if (Math.abs(next.x - previous.x) < 0.1) return null;
  const padding = scene.platform.edgePadding;
  const bandTop = Math.min(previous.y, next.y);
  const bandBottom = Math.max(previous.y, next.y) + scene.palHeight;
  const movingRight = next.x > previous.x;
  let best: VerticalEdge | null = null;
  let bestDistance = Infinity;
  for (const edge of edges) {
    if (edge.orientation !== 'vertical' || !overlapsSpan(edge, bandTop, bandBottom, padding)) continue;
    const placement = edgeTarget(edge, next, scene);
    if (!placement) continue;
    const crossed = movingRight
      ? previous.x < placement.x && placement.x <= next.x
      : previous.x > placement.x && placement.x >= next.x;
    if (!crossed) continue;
    const distance = Math.abs(placement.x - previous.x);
    if (distance < bestDistance) {
      best = edge;
      bestDistance = distance;
    }
  }
  return best;
}
