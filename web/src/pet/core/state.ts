// The one mutable record of everything the pet is and does. Every part of the
// pet page reads and writes it by these names. Records whose shape belongs to
// the motion, teleport, pointer and game code are typed loosely here; those
// modules narrow them.

import type { ChatSession } from '../../shared/chatSessions';
import type { AvatarInfo } from '../../shared/avatar';
import type { LayoutRecord, NormalizedLayoutTransaction, BubblePlacement } from './layout';
import type { PlayBounds, PlayPlatform, PlayToken } from './games/framework';
import type { CarriedMove } from './place';
import type { PlatformWindow, Point } from './world';

export type PetMode = 'free' | 'standby' | 'play';
export type PetBehavior = 'attached' | 'air' | 'floating';

export interface TeleportRecord {
  from: Point;
  to: Point;
  [key: string]: unknown;
}

export interface PointerSample {
  screenX: number;
  screenY: number;
  x: number;
  y: number;
}

export interface PlayGameState {
  initialized: boolean;
  active: boolean;
  mode: string;
  round: number;
  score: number;
  total: number;
  platforms: PlayPlatform[];
  collectibles: PlayToken[];
  bounds: PlayBounds | null;
  cursorPoint: Point | null;
  cursorBusy: boolean;
  lastCursorRequestAt: number;
  nextScoreAt: number;
  nextMessageAt: number;
  throwControlUntil: number;
}

export interface PlayKeys {
  left: boolean;
  right: boolean;
  up: boolean;
  down: boolean;
  jump: boolean;
  boost: boolean;
}

export interface PlayResetHold {
  active: boolean;
  startedAt: number;
  completeAt: number;
  hideAt: number;
  completed: boolean;
}

export interface PetState {
  // Mode and motion.
  mode: PetMode;
  edge: string;
  attachedEdge: Record<string, unknown> | null;
  behavior: PetBehavior;
  // Where the pet stands; while `carried` is set, where that move began
  // (place.ts).
  x: number;
  y: number;
  // The move the shell carries the pet on, if any.
  carried: CarriedMove | null;
  vx: number;
  targetVx: number;
  vy: number;
  wallVelocity: number;
  wallDirection: number;
  pauseUntil: number;
  celebrateUntil: number;
  nextDecisionAt: number;
  moveTarget: Record<string, unknown> | null;
  airTarget: Record<string, unknown> | null;
  teleport: TeleportRecord | null;
  modeTransitionBusy: boolean;
  standbyReturnTarget: Point | null;
  openChatAfterTeleport: boolean;
  startedAt: number;
  lastFreeInteractionAt: number | null;
  nextFreeChatterAt: number;
  platformWindows: PlatformWindow[];
  platformRefreshBusy: boolean;
  nextPlatformRefreshAt: number;
  lastControlPermissionHintAt: number;

  // Sprite.
  action: string;
  facing: number;
  spriteRotation: number;
  frameIndex: number;
  frameClock: number;
  avatars: AvatarInfo[];
  activeAvatarId: string;
  spriteSrc: string | null;

  // Bubble.
  bubbleVisible: boolean;
  bubbleClosingUntil: number;
  bubblePlacement: BubblePlacement;
  bubbleAutoHideAt: number;
  bubbleAutoHideStartedAt: number;
  bubbleAutoHideDurationMs: number;
  bubblePaused: boolean;
  bubbleSessionId: string | null;
  bubbleAction: Record<string, unknown> | null;

  // Pointer.
  dragging: Record<string, unknown> | null;
  lastPointer: PointerSample | null;
  lastGlobalRightAt: number;

  // Layout.
  lastLayout: LayoutRecord | null;
  layoutBusy: boolean;
  layoutPromise: Promise<unknown> | null;
  layoutDirty: boolean;
  layoutPendingTransaction: NormalizedLayoutTransaction | null;
  skipNextStructuralHide: boolean;

  // Play.
  playDesktopSnapshot: Record<string, unknown> | null;
  playSnapshot: Record<string, unknown> | null;
  playGame: PlayGameState;
  playGameMenuOpen: boolean;
  playKeys: PlayKeys;
  playJumpQueuedUntil: number;
  playJumpHolding: boolean;
  playJumpHoldUntil: number;
  playJumpCutQueued: boolean;
  playAirJumpsRemaining: number;
  playDropThrough: Record<string, unknown> | null;
  playDashCooldownUntil: number;
  playDashEffectToken: number;
  playReplyToken: number;
  playResetHold: PlayResetHold;
  playLastTapAt: { left: number; right: number; up: number; down: number };

  // AI chat and notifications.
  aiChat: {
    active: boolean;
    provider: string;
    config: Record<string, unknown> | null;
    turn: number;
    sessions: ChatSession[];
    historyVisible: boolean;
    // The pet window took the keyboard for the composer and has not given
    // it back yet.
    keyboardTaken: boolean;
    attachments: unknown[];
    lastScreenContextError: string;
  };
  notifications: {
    view: Record<string, unknown> | null;
    lastBubbleKey: string;
    bubbleMisses: number;
    nextBubbleAt: number;
  };
}

export const DEFAULT_AVATAR_ID = 'ruruka';

// A fresh state; `now` is the page time at load.
export function createPetState(now: number): PetState {
  return {
    mode: 'free',
    edge: 'floor',
    attachedEdge: null,
    behavior: 'attached',
    x: 160,
    y: 120,
    carried: null,
    vx: 110,
    targetVx: 110,
    vy: 0,
    wallVelocity: 0,
    wallDirection: -1,
    pauseUntil: 0,
    celebrateUntil: 0,
    nextDecisionAt: 0,
    moveTarget: null,
    airTarget: null,
    teleport: null,
    modeTransitionBusy: false,
    standbyReturnTarget: null,
    openChatAfterTeleport: false,
    startedAt: now,
    lastFreeInteractionAt: null,
    nextFreeChatterAt: 0,
    platformWindows: [],
    platformRefreshBusy: false,
    nextPlatformRefreshAt: 0,
    lastControlPermissionHintAt: 0,

    action: 'idle',
    facing: 1,
    spriteRotation: 0,
    frameIndex: 0,
    frameClock: 0,
    avatars: [],
    activeAvatarId: DEFAULT_AVATAR_ID,
    spriteSrc: null,

    bubbleVisible: false,
    bubbleClosingUntil: 0,
    bubblePlacement: 'side',
    bubbleAutoHideAt: 0,
    bubbleAutoHideStartedAt: 0,
    bubbleAutoHideDurationMs: 0,
    bubblePaused: false,
    bubbleSessionId: null,
    bubbleAction: null,

    dragging: null,
    lastPointer: null,
    lastGlobalRightAt: 0,

    lastLayout: null,
    layoutBusy: false,
    layoutPromise: null,
    layoutDirty: false,
    layoutPendingTransaction: null,
    skipNextStructuralHide: false,

    playDesktopSnapshot: null,
    playSnapshot: null,
    playGame: {
      initialized: false,
      active: false,
      mode: 'coinRush',
      round: 1,
      score: 0,
      total: 0,
      platforms: [],
      collectibles: [],
      bounds: null,
      cursorPoint: null,
      cursorBusy: false,
      lastCursorRequestAt: 0,
      nextScoreAt: 0,
      nextMessageAt: 0,
      throwControlUntil: 0,
    },
    playGameMenuOpen: false,
    playKeys: { left: false, right: false, up: false, down: false, jump: false, boost: false },
    playJumpQueuedUntil: 0,
    playJumpHolding: false,
    playJumpHoldUntil: 0,
    playJumpCutQueued: false,
    playAirJumpsRemaining: 1,
    playDropThrough: null,
    playDashCooldownUntil: 0,
    playDashEffectToken: 0,
    playReplyToken: 0,
    playResetHold: { active: false, startedAt: 0, completeAt: 0, hideAt: 0, completed: false },
    playLastTapAt: { left: 0, right: 0, up: 0, down: 0 },

    aiChat: {
      active: false,
      provider: 'vantorix',
      config: null,
      turn: 0,
      sessions: [],
      historyVisible: false,
      keyboardTaken: false,
      attachments: [],
      lastScreenContextError: '',
    },
    notifications: { view: null, lastBubbleKey: '', bubbleMisses: 0, nextBubbleAt: 0 },
  };
}
