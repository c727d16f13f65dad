// The pet's place and the move that carries it. `state.x/y` are plain data
// that the pure rules (roaming, play, drag, modes) read and write; while the
// shell carries a walk the place follows the time instead, and this module
// keeps the two agreeing:
// - `setPlace` puts the pet somewhere, ending a carried move;
// - `startCarriedMove` / `stopCarriedMove` begin and end one (the pet then
//   stands where the move has brought it);
// - `placeAt` is the place at a given time;
// - `followPlace` runs wherever the page's code starts (a frame, an event, a
//   timer, a command's answer): a place written since the last time ends
//   the move where it was written; otherwise `state.x/y` take the place the
//   move gives now, so whatever the code reads is where the pet stands.

import type { PetContext } from './context';

// Where a carried move has brought the pet at a page time within t0..t1,
// from where it stood when the move began.
export type CarriedPath = (from: { x: number; y: number }, at: number) => { x: number; y: number };

export interface CarriedMoveSpec {
  t0: number;
  t1: number;
  path: CarriedPath;
}

interface CarriedMove extends CarriedMoveSpec {
  from: { x: number; y: number };
  // Called once when the move ends, however it ends.
  onEnd: () => void;
  // The place last written here, to tell a write from elsewhere.
  written: { x: number; y: number };
}

const moves = new WeakMap<PetContext, CarriedMove>();

function movePlace(move: CarriedMove, at: number): { x: number; y: number } {
  return move.path(move.from, Math.min(Math.max(at, move.t0), move.t1));
}

function unwritten(ctx: PetContext, move: CarriedMove): boolean {
  return ctx.state.x === move.written.x && ctx.state.y === move.written.y;
}

function finish(ctx: PetContext, move: CarriedMove): void {
  moves.delete(ctx);
  move.onEnd();
}

// The move that carries the pet now, if any.
export function carriedMove(ctx: PetContext): Readonly<CarriedMoveSpec> | null {
  return moves.get(ctx) ?? null;
}

// The pet's place at `at`: where a carried move brings it, else where it
// stands.
export function placeAt(ctx: PetContext, at: number): { x: number; y: number } {
  const { state } = ctx;
  const move = moves.get(ctx);
  if (move && unwritten(ctx, move)) return movePlace(move, at);
  return { x: state.x, y: state.y };
}

// Puts the pet at (x, y); a carried move ends.
export function setPlace(ctx: PetContext, x: number, y: number): void {
  const move = moves.get(ctx);
  ctx.state.x = x;
  ctx.state.y = y;
  if (move) finish(ctx, move);
}

// The shell carries the pet from where it stands.
export function startCarriedMove(ctx: PetContext, spec: CarriedMoveSpec, onEnd: () => void): void {
  const earlier = moves.get(ctx);
  if (earlier) finish(ctx, earlier);
  const { state } = ctx;
  moves.set(ctx, { ...spec, from: { x: state.x, y: state.y }, onEnd, written: { x: state.x, y: state.y } });
}

// The carried move ends; unless the place was written meanwhile, the pet
// stands where the move has brought it by `at` (now when absent).
export function stopCarriedMove(ctx: PetContext, at = ctx.env.clock()): void {
  const move = moves.get(ctx);
  if (!move) return;
  if (unwritten(ctx, move)) Object.assign(ctx.state, movePlace(move, at));
  finish(ctx, move);
}

// Brings `state.x/y` up to date at the start or the end of a piece of the
// page's code (see above).
export function followPlace(ctx: PetContext, now = ctx.env.clock()): void {
  const move = moves.get(ctx);
  if (!move) return;
  if (!unwritten(ctx, move)) {
    finish(ctx, move);
    return;
  }
  const place = movePlace(move, now);
  ctx.state.x = place.x;
  ctx.state.y = place.y;
  move.written = place;
}

// The page's facilities with `followPlace` around each of their callbacks:
// timers, animation frames, shell events, command answers and loaded
// sheets (for an answer, before the code awaiting it resumes, and once more
// after it, on a timer, for what that code wrote).
export function followPlaceAround(ctx: PetContext): void {
  const env = ctx.env;
  const { setTimer, requestFrame, bridge } = env;
  const around = <A extends unknown[]>(callback: (...args: A) => void) =>
    (...args: A) => {
      followPlace(ctx);
      try {
        callback(...args);
      } finally {
        followPlace(ctx);
      }
    };
  const answered = () => {
    if (!moves.has(ctx)) return;
    followPlace(ctx);
    setTimer(() => followPlace(ctx), 0);
  };
  const followed = <T>(promise: Promise<T>): Promise<T> =>
    promise.then(
      (value) => {
        answered();
        return value;
      },
      (error: unknown) => {
        answered();
        throw error;
      },
    );
  const { loadSpriteImage, readSpriteBytes } = env;
  ctx.env = {
    ...env,
    setTimer: (callback, ms) => setTimer(around(callback), ms),
    requestFrame: (callback) => requestFrame(around(callback)),
    loadSpriteImage: (source) => followed(loadSpriteImage(source)),
    ...(readSpriteBytes ? { readSpriteBytes: (source: string) => followed(readSpriteBytes(source)) } : {}),
    bridge: {
      ...bridge,
      invoke: ((...args: Parameters<typeof bridge.invoke>) => followed(bridge.invoke(...args))) as typeof bridge.invoke,
      listen: (event, handler) => bridge.listen(event, around(handler)),
    },
  };
}
