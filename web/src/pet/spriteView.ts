// The sprite's animation: the current action and facing, and the step that
// picks a cell of the spritesheet each frame. Who draws the cell is
// shellDrawnSprite.ts (the shell, inside the application) or cssSprite.ts
// (the page's styles, elsewhere and during CSS effects); loading a sheet is
// spriteSheets.ts.

import { normalAnimationSpeed } from '../shared/config';
import type { PetContext } from './context';
import {
  advanceSpriteClock,
  facingFromDirection,
  spriteActionFrameDuration,
  spriteActionRotation,
  spriteColumnAt,
  spriteFrameSequenceForAction,
  spriteMirrorFactor,
} from './core/sprite';
import { baseFacingSign } from './geometry';
import { shellPlayClock, shellSpriteNextFrameAt, showSpriteFrame } from './shellDrawnSprite';
import { updateDrawnShape } from './windowShape';

export function setAction(ctx: PetContext, name: string): void {
  const state = ctx.state;
  state.spriteRotation = spriteActionRotation(name);
  if (name === state.action) return;
  state.action = name;
  state.frameIndex = 0;
  state.frameClock = 0;
}

export function setFacing(ctx: PetContext, direction: number): void {
  ctx.state.facing = facingFromDirection(direction, ctx.state.facing);
}

// Milliseconds until the drawn frame changes at the current speed; Infinity
// for a single-frame sequence.
export function spriteMsToNextFrame(ctx: PetContext): number {
  const { state } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, ctx.sheet.framesByRow);
  if (sequence.frames.length <= 1) return Infinity;
  const duration = spriteActionFrameDuration(
    state.action,
    sequence.frames.length,
    ctx.frame.columns,
    normalAnimationSpeed(ctx.config),
  );
  return Math.max(0, duration - state.frameClock) * 1000;
}

// When the loop must wake for the sprite, given its other next wake (the
// shell may play the row meanwhile).
export function spriteNextFrameAt(ctx: PetContext, now: number, otherWake: number): number {
  return shellSpriteNextFrameAt(ctx, now, otherWake, spriteMsToNextFrame(ctx));
}

// Advances the animation by a time step (seconds) and draws the frame.
// While the shell plays the row, the frame follows the time since the play
// began instead, as the shell's does.
export function updateSprite(ctx: PetContext, step: number): void {
  const { state, sheet } = ctx;
  const sequence = spriteFrameSequenceForAction(state.action, sheet.framesByRow);
  const duration = spriteActionFrameDuration(
    state.action,
    sequence.frames.length,
    ctx.frame.columns,
    normalAnimationSpeed(ctx.config),
  );
  const clock =
    shellPlayClock(ctx, sequence.row, duration, sequence.frames.length) ??
    advanceSpriteClock(state, step, duration, sequence.frames.length);
  state.frameIndex = clock.frameIndex;
  state.frameClock = clock.frameClock;

  const column = spriteColumnAt(sequence.frames, state.frameIndex);
  const mirror = spriteMirrorFactor(sequence, state.facing, baseFacingSign(ctx));
  const drawn = ctx.spriteFrame;
  const changed =
    drawn.row !== sequence.row ||
    drawn.column !== column ||
    drawn.mirror !== mirror ||
    drawn.rotation !== state.spriteRotation;
  if (changed) ctx.spriteFrame = { row: sequence.row, column, mirror, rotation: state.spriteRotation };
  showSpriteFrame(ctx);
  if (changed) updateDrawnShape(ctx);
}
