// The screen tutor: the places an answer points at become numbered markers
// on the overlay window, and the pet teleports so that it stands on their
// middle and says the answer's summary there. Points come from the pet's own
// answers (box coordinates over the capture sent with the question) or from
// the chat window's "pal-screen-tutor-cue" event (screen coordinates).

import {
  cueLabel,
  cueNumber,
  readScreenTutorCuePayload,
  SCREEN_TUTOR_MAX_CUES,
  screenTutorCuesToScreenPoints,
  type CaptureArea,
  type ScreenPoint,
  type ScreenTutorCue,
} from '../shared/answerMarkers';
import { applyBubbleState, resetBubbleAutoHide, setAiChatActive } from './bubbleView';
import { clearChatAttachments } from './composer';
import { refreshChatSessionUi } from './chatSessionsView';
import type { PetContext } from './context';
import { registerFeature, type ScreenTutorFeature } from './features';
import { bubbleDisplayDuration, hideBubbleNow } from './core/talk/bubbleTiming';
import { palHeight, palWidth } from './geometry';
import { stopCarriedMove } from './core/place';
import { startTeleport } from './teleportView';
import { hideAvatarMenu, hidePlayGameMenu } from './menus';
import { uiText } from './uiTexts';

export const SCREEN_OSD_MIN_MS = 1600;
export const SCREEN_OSD_MAX_MS = 8000;

export interface PresentOptions {
  sessionId?: string | null;
}

// A coordinate of a received point: a number, or null read as 0; anything
// else (a missing value included) makes the point unusable.
function coordinate(value: unknown): number | null {
  if (value === null) return 0;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// The pet drops what it does and floats in standby, ready to be moved.
// Refused in play mode, while dragged and while a teleport or a mode change
// runs.
export function prepareScreenTutorStandby(ctx: PetContext): boolean {
  const { state } = ctx;
  if (state.mode === 'play' || state.dragging || state.teleport || state.modeTransitionBusy) return false;
  stopCarriedMove(state, ctx.env.clock());
  if (state.mode !== 'standby') state.standbyReturnTarget = { x: state.x, y: state.y };
  state.mode = 'standby';
  state.edge = 'floating';
  state.behavior = 'floating';
  state.attachedEdge = null;
  state.moveTarget = null;
  state.airTarget = null;
  state.vx = 0;
  state.vy = 0;
  state.targetVx = 0;
  state.openChatAfterTeleport = false;
  hideBubbleNow(state);
  resetBubbleAutoHide(ctx);
  state.aiChat.historyVisible = false;
  setAiChatActive(ctx, false);
  clearChatAttachments(ctx);
  applyBubbleState(ctx);
  refreshChatSessionUi(ctx);
  hideAvatarMenu(ctx);
  hidePlayGameMenu(ctx);
  return true;
}

// Each point through `screen_tutor_target_point`, one after the other; a
// failed or unavailable answer keeps the point as it is.
async function targetPoints(ctx: PetContext, points: readonly { x: number; y: number; n: unknown; label: unknown }[]) {
  const here = uiText(ctx.config.preferences.language, 'screenTutorHere');
  const converted: ScreenPoint[] = [];
  for (const [index, point] of points.entries()) {
    let { x, y } = point;
    try {
      const answer = await ctx.env.bridge.invoke('screen_tutor_target_point', { x, y });
      if (
        answer &&
        answer.available !== false &&
        typeof answer.x === 'number' &&
        typeof answer.y === 'number' &&
        Number.isFinite(answer.x) &&
        Number.isFinite(answer.y)
      ) {
        x = answer.x;
        y = answer.y;
      }
    } catch (error) {
      ctx.env.log.debug('Screen tutor point conversion skipped:', error);
    }
    converted.push({ n: cueNumber(point.n) ?? index + 1, x, y, label: cueLabel(point.label) || here });
  }
  return converted;
}

// Moves the pet onto the middle of the points and shows the markers; true
// when presented.
export async function presentScreenTutorScreenPoints(
  ctx: PetContext,
  points: readonly unknown[],
  text: string,
  options: PresentOptions = {},
): Promise<boolean> {
  const usable: { x: number; y: number; n: unknown; label: unknown }[] = [];
  for (const point of points) {
    if (typeof point !== 'object' || point === null) continue;
    const record = point as Record<string, unknown>;
    const x = coordinate(record.x);
    const y = coordinate(record.y);
    if (x === null || y === null) continue;
    usable.push({ x, y, n: record.n, label: record.label });
    if (usable.length === SCREEN_TUTOR_MAX_CUES) break;
  }
  if (usable.length === 0) return false;
  const converted = await targetPoints(ctx, usable);
  if (!prepareScreenTutorStandby(ctx)) return false;

  const centroid = {
    x: converted.reduce((sum, point) => sum + point.x, 0) / converted.length,
    y: converted.reduce((sum, point) => sum + point.y, 0) / converted.length,
  };
  const language = ctx.config.preferences.language;
  const located = uiText(language, 'screenTutorLocated');
  const firstLabel = converted[0]?.label ?? '';
  const bubbleText = text.trim() || (firstLabel ? `${located} ${firstLabel}` : located);
  const duration = bubbleDisplayDuration(bubbleText);
  // The sprite's bottom centre stands on the centroid.
  const target = { x: centroid.x - palWidth(ctx) / 2, y: centroid.y - palHeight(ctx) };
  // Until the teleport exists, the busy flag refuses a second presentation
  // and mode changes.
  ctx.state.modeTransitionBusy = true;
  try {
    await startTeleport(ctx, target, {
      messageOnComplete: bubbleText,
      messagePlacement: 'top',
      messageDurationMs: duration,
      messageSessionId: options.sessionId ?? null,
    });
  } finally {
    ctx.state.modeTransitionBusy = false;
  }
  try {
    await ctx.env.bridge.invoke('show_screen_osd', {
      points: converted.map(({ n, x, y, label }) => ({ n, x, y, label })),
      durationMs: Math.round(Math.min(SCREEN_OSD_MAX_MS, Math.max(SCREEN_OSD_MIN_MS, duration))),
    });
  } catch (error) {
    ctx.env.log.debug('Screen OSD show skipped:', error);
  }
  return true;
}

// The cues of an answer, placed over the capture that went with the
// question.
export function presentScreenTutorCues(
  ctx: PetContext,
  cues: readonly ScreenTutorCue[],
  capture: CaptureArea | null,
  text: string,
  options: PresentOptions = {},
): Promise<boolean> {
  const here = uiText(ctx.config.preferences.language, 'screenTutorHere');
  const points = screenTutorCuesToScreenPoints(cues, capture, here);
  if (points.length === 0) return Promise.resolve(false);
  return presentScreenTutorScreenPoints(ctx, points, text, options);
}

// "pal-screen-tutor-cue" from the chat window.
export async function handleScreenTutorCueEvent(ctx: PetContext, payload: unknown): Promise<void> {
  const cue = readScreenTutorCuePayload(payload);
  await presentScreenTutorScreenPoints(ctx, cue.points, cue.text, { sessionId: cue.sessionId });
}

export function installScreenTutor(ctx: PetContext): ScreenTutorFeature {
  return registerFeature(ctx, 'screenTutor', {
    cue: (payload) => {
      handleScreenTutorCueEvent(ctx, payload).catch((error: unknown) =>
        ctx.env.log.debug('Screen tutor cue skipped:', error),
      );
    },
  });
}
