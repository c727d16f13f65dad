// What the pet says by itself on the page: the rest chatter offered each
// time a free-mode pet stops to rest, and the joke of a right click (the
// pointer module decides when). The pacing and the texts are
// core/talk/chatter; this module feeds it the configuration, the clock and
// the random source and shows the result.

import { showBubbleMessage } from './bubbleView';
import type { PetContext } from './context';
import { registerFeature, type ChatterFeature } from './features';
import {
  chatterSettings,
  freeInteractionJoke,
  playFunctionReply,
  markUserInteraction as markInteraction,
  maybeRestChatter,
  type BubbleRequest,
  type ChatterSettings,
} from './core/talk/chatter';
import { setAction } from './spriteView';

function settings(ctx: PetContext): ChatterSettings {
  return chatterSettings(ctx.config.behavior as unknown as Record<string, unknown>);
}

function show(ctx: PetContext, request: BubbleRequest): void {
  setAction(ctx, 'wave');
  showBubbleMessage(ctx, request.text, {
    placement: request.placement,
    durationMs: request.durationMs,
    action: request.action ?? undefined,
  });
}

// A user interaction: the "ignored for" line starts again and the next
// chatter waits a full gap.
export function markUserInteraction(ctx: PetContext): void {
  markInteraction(ctx.state, ctx.env.clock(), settings(ctx), ctx.env.random);
}

export function maybeShowFreeRestChatter(ctx: PetContext, now: number): void {
  const request = maybeRestChatter(ctx.state, now, settings(ctx), {
    language: ctx.config.preferences.language,
    random: ctx.env.random,
    wallClockMs: Date.now(),
    ...ctx.features.notifications.chatterInputs(),
  });
  if (request) show(ctx, request);
}

export function showFreeInteractionJoke(ctx: PetContext): void {
  const request = freeInteractionJoke(ctx.state, ctx.env.clock(), settings(ctx), ctx.env.random);
  if (request) show(ctx, request);
}

// A reply bubble for a play command key (Z cheerful, X grumpy); only the
// newest press reaches the bubble.
export function showPlayFunctionBubble(ctx: PetContext, kind: unknown): void {
  const { env } = ctx;
  void playFunctionReply(ctx.state, kind, {
    random: env.random,
    quoteServiceUrl: settings(ctx).quoteServiceUrl,
    fetch: null,
    timers: { setTimer: env.setTimer, clearTimer: env.clearTimer },
    setAction: (action) => setAction(ctx, action),
    log: (message, error) => env.log.debug(message, error),
  }).then((request) => {
    // The action chosen for the reply stays.
    if (request) showBubbleMessage(ctx, request.text, { placement: request.placement, durationMs: request.durationMs });
  });
}

export function installChatter(ctx: PetContext): ChatterFeature {
  return registerFeature(ctx, 'chatter', {
    restStarted: (now) => maybeShowFreeRestChatter(ctx, now),
    markUserInteraction: () => markUserInteraction(ctx),
  });
}
