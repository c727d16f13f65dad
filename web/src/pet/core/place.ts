// The pet's place. `state.x/y` are where the pet stands. While the shell
// carries it (`state.carried`, a walk or a steered stretch handed over with
// the window), they stay where the move began and the place follows the
// time along the move's path:
// - `placeAt` is the place at a time; code that only looks reads it;
// - `setPlace` puts the pet somewhere and ends a carried move;
// - `stopCarriedMove` ends it where it has brought the pet (place and
//   speeds): what takes the pet over (a drag, a teleport, a mode change, a
//   changed work area) calls it first;
// - the stepping rules run after the move's owner has settled it.
// The owner of a move learns that it ended elsewhere from `state.carried`
// no longer being its move.

import type { PetState } from './state';
import type { Point } from './world';

// The pet a carried move has brought to a time: its place and, where the
// move knows them, its speeds.
export interface CarriedPet extends Point {
  vx?: number;
  vy?: number;
  targetVx?: number;
  wallVelocity?: number;
}

// Where a carried move has brought the pet at a page time within t0..t1,
// from where it stood when the move began.
export type CarriedPath = (from: Point, at: number) => CarriedPet;

export interface CarriedMoveSpec {
  t0: number;
  t1: number;
  path: CarriedPath;
}

export interface CarriedMove extends CarriedMoveSpec {
  from: Point;
}

type PlaceState = Pick<PetState, 'x' | 'y' | 'carried'>;
type MovingState = PlaceState & Pick<PetState, 'vx' | 'vy' | 'targetVx' | 'wallVelocity'>;

function carriedPet(move: CarriedMove, at: number): CarriedPet {
  return move.path(move.from, Math.min(Math.max(at, move.t0), move.t1));
}

// The pet's place at `at`: where a carried move brings it, else where it
// stands.
export function placeAt(state: PlaceState, at: number): Point {
  const move = state.carried;
  if (!move) return { x: state.x, y: state.y };
  const { x, y } = carriedPet(move, at);
  return { x, y };
}

// Puts the pet at (x, y); a carried move ends.
export function setPlace(state: PlaceState, x: number, y: number): void {
  state.x = x;
  state.y = y;
  state.carried = null;
}

// The shell carries the pet from where it stands.
export function startCarriedMove(state: PlaceState, spec: CarriedMoveSpec): CarriedMove {
  const move: CarriedMove = { ...spec, from: { x: state.x, y: state.y } };
  state.carried = move;
  return move;
}

// The carried move ends: the pet stands and moves as the move has left it
// by `at`. Nothing when no move is carried.
export function stopCarriedMove(state: MovingState, at: number): void {
  const move = state.carried;
  if (!move) return;
  const pet = carriedPet(move, at);
  setPlace(state, pet.x, pet.y);
  if (pet.vx !== undefined) state.vx = pet.vx;
  if (pet.vy !== undefined) state.vy = pet.vy;
  if (pet.targetVx !== undefined) state.targetVx = pet.targetVx;
  if (pet.wallVelocity !== undefined) state.wallVelocity = pet.wallVelocity;
}
