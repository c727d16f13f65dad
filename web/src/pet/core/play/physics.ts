// Play-mode movement: the user steers the pet like the hero of a platform
// game on the same surfaces as in free mode (the floor, the desktop's side
// walls, other windows' edges) and on the game platforms. Running with a
// boost key, climbing, jumps with a press buffer, a held jump that lowers
// gravity and a release that cuts it short, one air jump, wall jumps,
// letting go of a wall, double-tap dashes and dropping through a game
// platform. Pure: the page hands in the state, the scene and the effects
// (the air puff and the dash flash) and steps it at a fixed rate.

import { clamp, positiveNumber } from '../../../shared/config';
import type { RandomTools } from '../random';
import type { PetState } from '../state';
import { approach, awayDirectionFromVerticalEdge, finishAttach, setVerticalAction, startLocalJump } from '../roam/attach';
import {
  connectedBottomEdge,
  connectedSideEdge,
  connectedTopEdge,
  edgeTarget,
  findWallCatchEdge,
  FLOOR_EDGE_ID,
  movementRange,
  resolveEdge,
  type Edge,
  type HorizontalEdge,
  type VerticalEdge,
} from '../roam/edges';
import { releaseIntoFreePhysics } from '../roam/fall';
import { currentAttachedEdge, endAirStep } from '../roam/movement';
import {
  createRoam,
  gravity,
  horizontalAcceleration,
  jumpVelocity,
  runSpeed,
  setAction,
  setFacing,
  type Roam,
  type RoamInput,
  type RoamState,
} from '../roam/roam';
import { keepInside } from '../world';

export const PLAY = Object.freeze({
  runSpeedMultiplier: 1.55,
  boostMultiplier: 2.1,
  boostAccelerationMultiplier: 1.35,
  wallSpeedMultiplier: 1.45,
  accelerationMultiplier: 1.45,
  jumpBufferMs: 220,
  jumpHoldMaxMs: 260,
  jumpHoldGravityMultiplier: 0.36,
  jumpReleaseVelocityMultiplier: 0.42,
  maxAirJumps: 1,
  airJumpVelocityMultiplier: 0.82,
  airJumpHorizontalMultiplier: 0.62,
  wallJumpAwayHorizontalMultiplier: 1.22,
  wallJumpAwayVerticalMultiplier: 0.92,
  dropThroughMs: 280,
  dropThroughOffset: 10,
  dropThroughVelocity: 120,
  gameMenuHoldMs: 3000,
  gameMenuCompleteVisibleMs: 420,
  dashDoubleTapMs: 260,
  dashEffectMs: 190,
  dashCooldownMs: 210,
  dashHorizontalSeconds: 0.825,
  dashVerticalSeconds: 1.2,
});

// The play physics runs in steps of this size whatever the frame rate, so a
// jump is as high on a slow frame as on a fast one.
export const PLAY_STEP_SECONDS = 1 / 60;

export type DashAxis = 'horizontal' | 'vertical';

export type PlayState = RoamState &
  Pick<
    PetState,
    | 'playKeys'
    | 'playJumpQueuedUntil'
    | 'playJumpHolding'
    | 'playJumpHoldUntil'
    | 'playJumpCutQueued'
    | 'playDashCooldownUntil'
    | 'playLastTapAt'
    | 'playGame'
  >;

// What the movement shows beyond the state: the puff under an air jump and
// the flash of a dash.
export interface PlayEffects {
  airJumpPuff?(): void;
  dashEffect?(axis: DashAxis): void;
}

export interface Play {
  state: PlayState;
  roam: Roam;
  fx: PlayEffects;
}

interface DropThroughRecord {
  edgeId: string;
  until: number;
}

// True while the pet drops through that game platform; an expired record is
// cleared.
// The pet's physics have nothing to do: on a surface, still, no key held
// and no jump waiting. Its steps then change nothing, and only the game's
// tokens move.
export function petAtRest(
  state: Pick<PetState, 'behavior' | 'vx' | 'vy' | 'wallVelocity' | 'playKeys' | 'playJumpQueuedUntil'>,
): boolean {
  const keys = state.playKeys;
  return (
    state.behavior === 'attached' &&
    state.vx === 0 &&
    state.vy === 0 &&
    state.wallVelocity === 0 &&
    !keys.left &&
    !keys.right &&
    !keys.up &&
    !keys.down &&
    !keys.jump &&
    !state.playJumpQueuedUntil
  );
}

export function isPlayDropThroughEdge(state: Pick<PetState, 'playDropThrough'>, edge: Edge, now: number): boolean {
  const record = state.playDropThrough as DropThroughRecord | null;
  if (!record) return false;
  if (now >= record.until) {
    state.playDropThrough = null;
    return false;
  }
  return edge.id === record.edgeId;
}

// The scene of the play step: the free-mode scene with the play rules for
// the drop-through and the air jumps given back on contact.
export function playInput(state: PlayState, input: RoamInput): RoamInput {
  return {
    ...input,
    maxAirJumps: PLAY.maxAirJumps,
    isDropThroughEdge: (edge, now) => isPlayDropThroughEdge(state, edge, now),
  };
}

export function createPlay(state: PlayState, input: RoamInput, random: RandomTools, fx: PlayEffects = {}): Play {
  return { state, roam: createRoam(state, playInput(state, input), random), fx };
}

function inTheAir(state: RoamState): boolean {
  return state.edge === 'jumping' || state.edge === 'falling';
}

// Derived speeds and accelerations.
export function playBoostMultiplier(state: PlayState): number {
  return state.playKeys.boost ? PLAY.boostMultiplier : 1;
}

export function playRunSpeed(play: Play): number {
  return runSpeed(play.roam.input.config) * PLAY.runSpeedMultiplier * playBoostMultiplier(play.state);
}

export function playWallSpeed(play: Play): number {
  const climb = positiveNumber(play.roam.input.config.motion.wall_climb_speed, 70);
  return climb * PLAY.wallSpeedMultiplier * playBoostMultiplier(play.state);
}

function boostAcceleration(state: PlayState): number {
  return state.playKeys.boost ? PLAY.boostAccelerationMultiplier : 1;
}

export function playHorizontalAcceleration(play: Play): number {
  const base = horizontalAcceleration(play.roam.input.config) * PLAY.accelerationMultiplier;
  return Math.max(180, base * boostAcceleration(play.state));
}

export function playVerticalAcceleration(play: Play): number {
  return gravity(play.roam.input.config) * 0.72 * boostAcceleration(play.state);
}

export function playGravity(play: Play, now: number): number {
  const { state } = play;
  const held = state.playJumpHolding && now <= state.playJumpHoldUntil && state.vy < 0;
  return gravity(play.roam.input.config) * (held ? PLAY.jumpHoldGravityMultiplier : 1);
}

export function playHorizontalInput(state: PlayState): number {
  return (state.playKeys.right ? 1 : 0) - (state.playKeys.left ? 1 : 0);
}

export function playVerticalInput(state: PlayState): number {
  return (state.playKeys.down ? 1 : 0) - (state.playKeys.up ? 1 : 0);
}

export function resetPlayAirJumps(state: PlayState): void {
  state.playAirJumpsRemaining = PLAY.maxAirJumps;
}

// Takes the buffered jump when it is still valid; an expired one is dropped
// with its queued cut.
export function consumePlayJump(state: PlayState, now: number): boolean {
  if (!state.playJumpQueuedUntil) return false;
  if (now > state.playJumpQueuedUntil) {
    state.playJumpQueuedUntil = 0;
    state.playJumpCutQueued = false;
    return false;
  }
  state.playJumpQueuedUntil = 0;
  return true;
}

// The short-jump cut: a rising pet's upward speed is capped.
export function cutPlayJumpShort(play: Play): void {
  const { state } = play;
  if (!inTheAir(state)) return;
  const cut = jumpVelocity(play.roam.input.config) * PLAY.jumpReleaseVelocityMultiplier;
  if (state.vy < cut) state.vy = cut;
}

// A jump has just left the ground or a wall: gravity stays low while the key
// is held (up to 260 ms); a key already released cuts it at once.
export function startPlayJump(play: Play, now: number): void {
  const { state } = play;
  state.playJumpHolding = state.playKeys.jump;
  state.playJumpHoldUntil = now + PLAY.jumpHoldMaxMs;
  if (!state.playKeys.jump || state.playJumpCutQueued) {
    state.playJumpHolding = false;
    state.playJumpHoldUntil = 0;
    state.playJumpCutQueued = false;
    cutPlayJumpShort(play);
  }
}

function leaveForTheAir(state: PlayState, edge: 'jumping' | 'falling'): void {
  state.edge = edge;
  state.attachedEdge = null;
  state.behavior = 'air';
  state.moveTarget = null;
  state.airTarget = null;
}

function runAction(state: PlayState, direction: number): void {
  setAction(state, direction >= 0 ? 'run_right' : 'run_left');
}

export function startPlayAirJump(play: Play, now: number): boolean {
  const { state } = play;
  if (state.playAirJumpsRemaining <= 0) return false;
  state.playAirJumpsRemaining -= 1;
  leaveForTheAir(state, 'jumping');
  const h = playHorizontalInput(state);
  if (h !== 0) state.vx = h * playRunSpeed(play) * PLAY.airJumpHorizontalMultiplier;
  state.targetVx = state.vx;
  state.vy = jumpVelocity(play.roam.input.config) * PLAY.airJumpVelocityMultiplier;
  startPlayJump(play, now);
  setFacing(state, h !== 0 ? h : state.vx);
  setAction(state, 'jump');
  play.fx.airJumpPuff?.();
  return true;
}

export interface DetachOptions {
  direction?: number;
  horizontalMultiplier?: number;
  verticalMultiplier?: number;
  playJump?: boolean;
  now?: number;
}

// Jumps off a wall, away from it unless a direction is given.
export function detachFromVerticalEdge(play: Play, edge: VerticalEdge, options: DetachOptions = {}): void {
  const { state } = play;
  const direction = options.direction ?? awayDirectionFromVerticalEdge(edge);
  leaveForTheAir(state, 'jumping');
  state.vx = direction * playRunSpeed(play) * (options.horizontalMultiplier ?? 0.95);
  state.targetVx = state.vx;
  state.vy = jumpVelocity(play.roam.input.config) * (options.verticalMultiplier ?? 0.78);
  if (options.playJump) {
    resetPlayAirJumps(state);
    startPlayJump(play, options.now ?? 0);
  }
  setFacing(state, direction);
  setAction(state, 'jump');
}

// A wall jump along the arrow: away from the wall (a kick) or into it (the
// pet rises along the wall's face).
export function startPlayWallJump(play: Play, edge: VerticalEdge, now: number, horizontalInput: number): void {
  detachFromVerticalEdge(play, edge, {
    direction: Math.sign(horizontalInput),
    horizontalMultiplier: PLAY.wallJumpAwayHorizontalMultiplier,
    verticalMultiplier: PLAY.wallJumpAwayVerticalMultiplier,
    playJump: true,
    now,
  });
}

// Lets go of the wall the pet hangs on when the direction points away from
// it. The air jump is kept.
export function tryReleaseFromWallByDirection(play: Play, direction: number): boolean {
  const { state, roam } = play;
  const edge = state.attachedEdge as Edge | null;
  if (!edge || edge.orientation !== 'vertical') return false;
  const away = awayDirectionFromVerticalEdge(edge);
  if (Math.sign(direction) !== away) return false;
  state.x += away * Math.max(2, roam.input.palWidth * 0.12);
  leaveForTheAir(state, 'falling');
  state.wallVelocity = 0;
  state.vx = away * playRunSpeed(play) * 0.85;
  state.targetVx = state.vx;
  state.vy = Math.max(state.vy, 0);
  setFacing(state, away);
  runAction(state, away);
  return true;
}

// Drops through a game platform: the landing test skips it for a moment.
export function startPlayDropThrough(play: Play, edge: Edge, now: number): boolean {
  const { state, roam } = play;
  if (edge.kind !== 'gamePlatform' || edge.orientation !== 'horizontal') return false;
  state.playJumpQueuedUntil = 0;
  state.playJumpCutQueued = false;
  state.playJumpHolding = false;
  state.playJumpHoldUntil = 0;
  state.playDropThrough = { edgeId: edge.id, until: now + PLAY.dropThroughMs };
  leaveForTheAir(state, 'falling');
  state.y = edge.y - roam.input.palHeight + PLAY.dropThroughOffset;
  state.vy = Math.max(state.vy, PLAY.dropThroughVelocity);
  state.targetVx = state.vx;
  setAction(state, 'jump');
  return true;
}

export function playDashDistance(play: Play, axis: DashAxis): number {
  const { palWidth, palHeight } = play.roam.input;
  if (axis === 'horizontal') {
    return clamp(Math.max(palWidth * 1.4, playRunSpeed(play) * PLAY.dashHorizontalSeconds), 70, 360);
  }
  return clamp(Math.max(palHeight * 1.1, playWallSpeed(play) * PLAY.dashVerticalSeconds), 60, 320);
}

// Walking or dashing past the end of a horizontal edge onto its side edge:
// up the wall from the floor, down a window's side from its top or bottom.
function attachToSide(play: Play, from: HorizontalEdge, side: Edge): void {
  finishAttach(play.roam, side, { wallDirection: from.kind === 'desktopFloor' ? -1 : 1 });
}

export function startHorizontalBlinkDash(play: Play, direction: number): boolean {
  const { state, roam } = play;
  const { input, edges } = roam;
  const edge = resolveEdge(edges, state.attachedEdge as Edge | null) ?? resolveEdge(edges, state.edge);
  const distance = playDashDistance(play, 'horizontal');
  if (edge && edge.orientation === 'horizontal') {
    const range = movementRange(edge, input);
    if (!range) return false;
    const target = state.x + direction * distance;
    const side =
      target < range.min ? connectedSideEdge(edges, edge, 'left') : target > range.max ? connectedSideEdge(edges, edge, 'right') : null;
    if (side) {
      attachToSide(play, edge, side);
      return true;
    }
    state.x = clamp(target, range.min, range.max);
    state.vx = direction * playRunSpeed(play) * 0.55;
    state.targetVx = state.vx;
    setFacing(state, direction);
    runAction(state, direction);
    return true;
  }
  if (edge || !inTheAir(state)) return false;
  const target = clamp(state.x + direction * distance, input.world.left, input.world.right - input.palWidth);
  const wall = findWallCatchEdge(edges, input, { x: state.x, y: state.y }, { x: target, y: state.y });
  if (wall) {
    finishAttach(roam, wall, { wallDirection: state.vy < 0 ? -1 : 1 });
    return true;
  }
  state.x = target;
  state.vx = direction * playRunSpeed(play) * 0.7;
  state.targetVx = state.vx;
  setFacing(state, direction);
  setAction(state, 'jump');
  return true;
}

// The direction a pet walks onto a window's top or bottom from its side:
// into the window.
function sideLandingDirection(edge: VerticalEdge): 1 | -1 {
  return edge.side === 'left' ? 1 : -1;
}

export function startVerticalBlinkDash(play: Play, direction: number): boolean {
  const { state, roam } = play;
  const edge = resolveEdge(roam.edges, state.attachedEdge as Edge | null);
  if (!edge || edge.orientation !== 'vertical') return false;
  const range = movementRange(edge, roam.input);
  if (!range) return false;
  const target = state.y + direction * playDashDistance(play, 'vertical');
  const top = target < range.min ? connectedTopEdge(roam.edges, edge) : null;
  if (top) {
    finishAttach(roam, top, { vxDirection: sideLandingDirection(edge) });
    return true;
  }
  if (target > range.max && (edge.kind === 'desktopLeftWall' || edge.kind === 'desktopRightWall')) {
    finishAttach(roam, FLOOR_EDGE_ID, { vxDirection: edge.kind === 'desktopLeftWall' ? 1 : -1 });
    return true;
  }
  state.y = clamp(target, range.min, range.max);
  state.wallDirection = direction;
  state.wallVelocity = direction * playWallSpeed(play) * 0.35;
  setVerticalAction(state, edge);
  return true;
}

// A double-tap dash. Nothing happens (no cooldown, no flash) when the blink
// cannot move the pet.
export function startPlayDash(play: Play, axis: DashAxis, direction: number, now: number): boolean {
  const sign = direction >= 0 ? 1 : -1;
  const moved = axis === 'vertical' ? startVerticalBlinkDash(play, sign) : startHorizontalBlinkDash(play, sign);
  if (!moved) return false;
  play.state.playDashCooldownUntil = now + PLAY.dashCooldownMs;
  play.fx.dashEffect?.(axis);
  return true;
}

function landingDirection(vx: number): 1 | -1 {
  return vx < 0 ? -1 : 1;
}

function updatePlayAir(play: Play, delta: number, now: number): void {
  const { state, roam } = play;
  const { input } = roam;
  const previous = { x: state.x, y: state.y };
  const previousBottom = state.y + input.palHeight;
  const h = playHorizontalInput(state);
  // A press in the air is spent here even when no air jump is left.
  if (consumePlayJump(state, now) && startPlayAirJump(play, now)) return;

  const throwArc = state.playGame.mode === 'basketToss' && now < state.playGame.throwControlUntil && h === 0;
  const target = throwArc ? state.vx : h * playRunSpeed(play);
  state.targetVx = target;
  state.vx = approach(state.vx, target, playHorizontalAcceleration(play) * delta);
  setFacing(state, h !== 0 ? h : state.vx);

  state.x += state.vx * delta;
  state.vy += playGravity(play, now) * delta;
  state.y += state.vy * delta;

  const wall = findWallCatchEdge(roam.edges, input, previous, state);
  if (endAirStep(roam, wall, previousBottom, now, { vxDirection: landingDirection(state.vx) })) return;
  setAction(state, 'jump');
}

function walkOff(state: PlayState, x: number): void {
  leaveForTheAir(state, 'falling');
  state.x = x;
  state.vy = Math.max(0, state.vy);
  setAction(state, 'jump');
}

function updatePlayHorizontalEdge(play: Play, edge: HorizontalEdge, delta: number, now: number): void {
  const { state, roam } = play;
  const { input } = roam;
  const range = movementRange(edge, input);
  if (!range) {
    releaseIntoFreePhysics(roam, now, { allowWallSeek: false });
    return;
  }
  state.y = edge.y - input.palHeight;
  state.x = clamp(state.x, range.min, range.max);
  const h = playHorizontalInput(state);
  const acceleration = playHorizontalAcceleration(play);

  if (state.playKeys.down && state.playJumpQueuedUntil && edge.kind === 'gamePlatform') {
    if (consumePlayJump(state, now)) {
      startPlayDropThrough(play, edge, now);
      return;
    }
  }
  if (consumePlayJump(state, now)) {
    const vx = state.vx !== 0 ? state.vx : h * playRunSpeed(play) * 0.45;
    startLocalJump(roam, edge, { hopsRemaining: 0, vx, velocityMultiplier: 0.84 });
    resetPlayAirJumps(state);
    startPlayJump(play, now);
    return;
  }
  if (state.playKeys.down && h === 0) {
    state.vx = approach(state.vx, 0, acceleration * 1.25 * delta);
    state.targetVx = 0;
    state.x = clamp(state.x + state.vx * delta, range.min, range.max);
    setAction(state, 'waiting');
    return;
  }

  const target = h * playRunSpeed(play);
  state.targetVx = target;
  if (h !== 0) setFacing(state, h);
  state.vx = approach(state.vx, target, acceleration * delta);
  state.x += state.vx * delta;

  if (state.x < range.min) {
    const side = h < 0 ? connectedSideEdge(roam.edges, edge, 'left') : null;
    if (edge.kind === 'gamePlatform' && h < 0) return walkOff(state, range.min - 1);
    if (side) return attachToSide(play, edge, side);
    state.x = range.min;
    state.vx = Math.max(0, state.vx);
  } else if (state.x > range.max) {
    const side = h > 0 ? connectedSideEdge(roam.edges, edge, 'right') : null;
    if (edge.kind === 'gamePlatform' && h > 0) return walkOff(state, range.max + 1);
    if (side) return attachToSide(play, edge, side);
    state.x = range.max;
    state.vx = Math.min(0, state.vx);
  }

  if (Math.abs(state.vx) > 6 || h !== 0) {
    const direction = state.vx !== 0 ? state.vx : h;
    setFacing(state, direction);
    runAction(state, direction);
  } else {
    setAction(state, 'idle');
  }
}

function updatePlayVerticalEdge(play: Play, edge: VerticalEdge, delta: number, now: number): void {
  const { state, roam } = play;
  const { input } = roam;
  const placement = edgeTarget(edge, state, input);
  const range = movementRange(edge, input);
  if (!placement || !range) {
    releaseIntoFreePhysics(roam, now, { allowWallSeek: false });
    return;
  }
  state.x = placement.x;
  state.y = clamp(state.y, range.min, range.max);
  const h = playHorizontalInput(state);

  if (state.playJumpQueuedUntil && now > state.playJumpQueuedUntil) {
    state.playJumpQueuedUntil = 0;
    state.playJumpCutQueued = false;
  }
  if (state.playJumpQueuedUntil && h !== 0) {
    consumePlayJump(state, now);
    startPlayWallJump(play, edge, now, h);
    return;
  }
  if (h !== 0 && tryReleaseFromWallByDirection(play, h)) return;

  const v = playVerticalInput(state);
  const desired = v * playWallSpeed(play);
  state.wallVelocity = approach(state.wallVelocity, desired, playVerticalAcceleration(play) * delta);
  state.wallDirection = Math.sign(state.wallVelocity) || Math.sign(desired) || Math.sign(state.wallDirection) || -1;
  state.y += state.wallVelocity * delta;

  if (state.y < range.min) {
    const top = v < 0 ? connectedTopEdge(roam.edges, edge) : null;
    if (top) return finishAttach(roam, top, { vxDirection: sideLandingDirection(edge) });
    state.y = range.min;
    state.wallVelocity = Math.max(0, state.wallVelocity);
  } else if (state.y > range.max) {
    if (v > 0) {
      const bottom = connectedBottomEdge(roam.edges, edge);
      if (bottom) return finishAttach(roam, bottom, { vxDirection: sideLandingDirection(edge) });
      if (edge.kind === 'desktopLeftWall' || edge.kind === 'desktopRightWall') {
        return finishAttach(roam, FLOOR_EDGE_ID, { vxDirection: sideLandingDirection(edge) });
      }
      leaveForTheAir(state, 'falling');
      state.wallVelocity = 0;
      state.vx = awayDirectionFromVerticalEdge(edge) * playRunSpeed(play) * 0.25;
      state.vy = Math.max(80, state.vy);
      setFacing(state, state.vx);
      setAction(state, 'jump');
      return;
    }
    state.y = range.max;
    state.wallVelocity = Math.min(0, state.wallVelocity);
  }

  if (h !== 0 && v === 0) {
    setFacing(state, h);
    runAction(state, h);
  } else if (Math.abs(state.wallVelocity) > 4 || v !== 0) {
    setVerticalAction(state, edge);
  } else {
    setAction(state, 'idle');
  }
}

// One step of the play physics.
export function updatePlay(play: Play, delta: number, now: number): void {
  const { state } = play;
  state.moveTarget = null;
  if (inTheAir(state)) {
    updatePlayAir(play, delta, now);
    return;
  }
  const edge = currentAttachedEdge(play.roam, now);
  if (!edge) return;
  if (edge.orientation === 'horizontal') updatePlayHorizontalEdge(play, edge, delta, now);
  else updatePlayVerticalEdge(play, edge, delta, now);
}

// Runs the play physics for a frame of `delta` seconds ending at `now` (ms)
// in fixed steps, the pet kept inside the world after each; `carry` is the
// time left over from earlier frames. Returns the new carry.
export function stepPlayFixed(play: Play, delta: number, now: number, carry: number): number {
  const safe = Number.isFinite(delta) && delta > 0 ? delta : 0;
  const available = Math.max(0, Number.isFinite(carry) ? carry : 0) + safe;
  // A tiny tolerance: 1/60 s frames must not leave a step behind to rounding.
  const steps = Math.floor(available / PLAY_STEP_SECONDS + 1e-6);
  const { state, roam } = play;
  for (let index = 0; index < steps; index += 1) {
    const at = now - (steps - 1 - index) * PLAY_STEP_SECONDS * 1000;
    updatePlay(play, PLAY_STEP_SECONDS, at);
    const inside = keepInside(state, roam.input.world, roam.input.palWidth, roam.input.palHeight);
    state.x = inside.x;
    state.y = inside.y;
  }
  return Math.max(0, available - steps * PLAY_STEP_SECONDS);
}
