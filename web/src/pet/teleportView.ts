// The teleport on the page: the start (the window is laid out around both
// places while the stage is hidden, then the portal opens and the clock
// runs), the per-frame step that shrinks the pet into the origin vortex and
// grows it out of the destination, and the arrival. The maths is
// core/talk/teleport; the arrival's mode work is handed to `onArrival`.

import { teleportDurationMs } from '../shared/config';
import type { PetContext } from './context';
import { stopCarriedMove } from './core/place';
import { placePet } from './desktopWorld';
import type { Point } from './core/world';
import {
  clampTeleportTarget,
  createTeleport,
  runTeleportStart,
  settlesBefore,
  stepTeleport,
  TELEPORT_START_LIMIT_MS,
  teleportCompletion,
  type Teleport,
  type TeleportArrival,
  type TeleportOptions,
} from './core/talk/teleport';
import { getWorld, palHeight, palWidth } from './geometry';
import { setAction } from './spriteView';
import { LAYOUTING_CLASS } from './windowLayout';

export const TELEPORTING_CLASS = 'is-teleporting';
const ACTIVE_CLASS = 'is-active';

function currentTeleport(ctx: PetContext): Teleport | null {
  return ctx.state.teleport as Teleport | null;
}

function writeVisual(ctx: PetContext, scale: number, opacity: number): void {
  ctx.render.setRootStyleProperty('--teleport-pal-scale', scale.toFixed(3));
  ctx.render.setRootStyleProperty('--teleport-pal-opacity', opacity.toFixed(3));
}

// Restarts the vortex animations for the current duration.
export function showPortal(ctx: PetContext, duration: number): void {
  const { teleportOrigin, teleportDestination, pal } = ctx.elements;
  const vortices = [teleportOrigin, teleportDestination];
  for (const vortex of vortices) vortex?.classList.remove(ACTIVE_CLASS);
  pal?.classList.remove(TELEPORTING_CLASS);
  // Reading a size forces a style recalculation, so the animations start
  // from their first keyframe again.
  for (const vortex of vortices) void vortex?.offsetWidth;
  ctx.render.setRootStyleProperty('--teleport-duration', `${Math.round(duration)}ms`);
  writeVisual(ctx, 1, 1);
  for (const vortex of vortices) vortex?.classList.add(ACTIVE_CLASS);
  pal?.classList.add(TELEPORTING_CLASS);
}

export function stopPortal(ctx: PetContext): void {
  const { teleportOrigin, teleportDestination, pal } = ctx.elements;
  teleportOrigin?.classList.remove(ACTIVE_CLASS);
  teleportDestination?.classList.remove(ACTIVE_CLASS);
  pal?.classList.remove(TELEPORTING_CLASS);
  writeVisual(ctx, 1, 1);
}

function twoFrames(ctx: PetContext): Promise<void> {
  return new Promise((resolve) => {
    ctx.env.requestFrame(() => void ctx.env.requestFrame(() => resolve()));
  });
}

// Creates the teleport and resolves once its clock runs (or once it was
// replaced meanwhile). The start is bounded: a window that never reports
// its layout does not leave the pet frozen.
export async function startTeleport(ctx: PetContext, to: Point, options: TeleportOptions = {}): Promise<void> {
  const { state } = ctx;
  const body = ctx.env.document.body;
  const timers = { setTimer: ctx.env.setTimer, clearTimer: ctx.env.clearTimer };
  body.classList.add(LAYOUTING_CLASS);
  // A hidden page gets no animation frames; the wait is bounded like the
  // rest of the start.
  await settlesBefore(twoFrames(ctx), ctx.env.clock() + TELEPORT_START_LIMIT_MS, ctx.env.clock, timers);
  const target = clampTeleportTarget(to, getWorld(ctx), palWidth(ctx), palHeight(ctx));
  // The teleport leaves from where a carried move has brought the pet.
  stopCarriedMove(state, ctx.env.clock());
  const teleport = createTeleport({ x: state.x, y: state.y }, target, teleportDurationMs(ctx.config), options);
  state.teleport = teleport;
  setAction(ctx, 'waiting');
  state.lastLayout = null;
  ctx.wake();
  await runTeleportStart(
    teleport,
    () => currentTeleport(ctx),
    {
      layout: () =>
        ctx.requestLayout({
          reason: 'teleport-start',
          visibility: 'visible',
          input: 'none',
          priority: 'interactive',
          waitForReady: true,
          skipHiddenLayout: true,
        }),
      nextPaint: () => twoFrames(ctx),
      reveal: () => {
        body.classList.remove(LAYOUTING_CLASS);
        if (currentTeleport(ctx) === teleport) showPortal(ctx, teleport.duration);
      },
      gaveUp: (step) => ctx.env.log.debug('Teleport start did not settle:', step),
    },
    ctx.env.clock,
    timers,
  );
  ctx.wake();
}

// One frame of a teleport; the arrival runs in the frame that reaches the
// end, however long that frame was.
export function updateTeleport(ctx: PetContext, delta: number, onArrival: (arrival: TeleportArrival) => void): boolean {
  const { state } = ctx;
  const teleport = currentTeleport(ctx);
  if (!teleport) return false;
  const step = stepTeleport(teleport, delta, ctx.env.clock());
  if (step.waiting || !step.visual) return true;
  placePet(ctx, step.visual.position.x, step.visual.position.y);
  writeVisual(ctx, step.visual.scale, step.visual.opacity);
  if (!step.completed) return true;
  const arrival = teleportCompletion(teleport);
  placePet(ctx, arrival.position.x, arrival.position.y);
  state.skipNextStructuralHide = true;
  state.teleport = null;
  stopPortal(ctx);
  onArrival(arrival);
  return true;
}
