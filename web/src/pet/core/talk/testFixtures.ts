// Test fixtures for the talk modules: a seeded random source, a scripted
// one, a full pet state and a mode controller over recording fakes.

import { createPetState, type PetState } from '../state';
import type { World } from '../world';
import { ModeController, type ModeEffects } from './modes';
import { createTeleport, stepTeleport, teleportCompletion, type Teleport } from './teleport';

export { seededRandom } from '../random';

// Plays the given numbers in order, then 0.5 forever.
export function scripted(values: number[]): () => number {
  const queue = [...values];
  return () => queue.shift() ?? 0.5;
}

export const WORLD: World = { left: 0, top: 0, right: 1920, bottom: 1080, width: 1920, height: 1080 };
export const PAL = { width: 150, height: 160 };

export interface ModeScene {
  state: PetState;
  modes: ModeController;
  calls: string[];
  bubbleText: { value: string };
  clock: { now: number };
  // Resolves the pending cursor question (when `deferCursor`).
  answerCursor(answer: { available: boolean; x?: number; y?: number } | null): void;
  // Runs the running teleport to its end in one long frame, as the page does.
  arrive(): void;
}

export function modeScene(options: { cursor?: { available: boolean; x?: number; y?: number } | null; deferCursor?: boolean; edges?: Record<string, Record<string, unknown>> } = {}): ModeScene {
  const state = createPetState(0);
  const calls: string[] = [];
  const bubbleText = { value: '🐾 你好，Mirevan' };
  const clock = { now: 1000 };
  const edges = options.edges ?? {};
  let pendingCursor: ((answer: { available: boolean; x?: number; y?: number } | null) => void) | null = null;
  const record = (name: string) => () => {
    calls.push(name);
  };
  const fx: ModeEffects = {
    clock: () => clock.now,
    random: () => 0.7,
    world: () => WORLD,
    palSize: () => PAL,
    cursorAnswer: () =>
      options.deferCursor
        ? new Promise((resolve) => {
            pendingCursor = resolve;
          })
        : Promise.resolve(options.cursor ?? null),
    timers: {
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    startTeleport: async (to, teleportOptions) => {
      calls.push(`teleport:${teleportOptions.onComplete}`);
      const teleport = createTeleport({ x: state.x, y: state.y }, to, 520, teleportOptions);
      teleport.started = true;
      state.teleport = teleport;
    },
    bubbleText: () => bubbleText.value,
    setBubbleText: (text) => {
      bubbleText.value = text;
    },
    applyBubbleState: record('applyBubbleState'),
    setAiChatActive: (active) => calls.push(`setAiChatActive:${active}`),
    hideChatHistory: record('hideChatHistory'),
    refreshChatIndicator: record('refreshChatIndicator'),
    hideAvatarMenu: record('hideAvatarMenu'),
    hidePlayGameMenu: record('hidePlayGameMenu'),
    refreshPlatformWindows: record('refreshPlatformWindows'),
    findEdge: (id) => edges[id] ?? null,
    setRunDirection: (direction) => calls.push(`setRunDirection:${direction}`),
    startFreeFallOrAttach: record('startFreeFallOrAttach'),
    releaseIntoFreePhysics: (o) => calls.push(`release:${o.allowWallSeek}`),
    reattach: () => {
      calls.push('reattach');
      return state.attachedEdge !== null;
    },
    keepInsideWorld: record('keepInsideWorld'),
    resetPlayInput: record('resetPlayInput'),
    deactivatePlayKeyboardFocus: record('deactivatePlayKeyboardFocus'),
    setPlayGameActive: (active) => {
      state.playGame.active = active;
    },
    ensurePlayGameInitialized: record('ensurePlayGameInitialized'),
    renderPlayGame: record('renderPlayGame'),
    updatePlayGameHud: record('updatePlayGameHud'),
    requestLayout: (t) => calls.push(`layout:${String(t.reason)}`),
    celebrateMs: 720,
    maxAirJumps: 1,
  };
  const modes = new ModeController(state, fx);
  return {
    state,
    modes,
    calls,
    bubbleText,
    clock,
    answerCursor(answer) {
      pendingCursor?.(answer);
      pendingCursor = null;
    },
    arrive() {
      const teleport = state.teleport as Teleport | null;
      if (!teleport) throw new Error('no teleport');
      const step = stepTeleport(teleport, 60);
      if (!step.completed) throw new Error('teleport did not complete');
      const arrival = teleportCompletion(teleport);
      state.x = arrival.position.x;
      state.y = arrival.position.y;
      state.teleport = null;
      if (arrival.finishEnterFree) modes.finishEnterFree();
      if (arrival.openChatComposer) calls.push('openComposer');
    },
  };
}
