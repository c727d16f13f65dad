// The pet's modes on the page: the teleport, the three modes and the
// shortcuts that switch them, wired to the page's state, bridge and frame
// loop. The decisions are
// core/talk's ModeController and ShortcutController; this module gives them
// the page's effects.

import { applyBubbleState, releaseComposerKeyboard, setAiChatActive, showBubbleMessage } from './bubbleView';
import { scheduleChatComposerOpen } from './composer';
import { hideAvatarMenu, hidePlayGameMenu, preparePlayGameMenu, showPlayGameMenu } from './menus';
import type { PetContext } from './context';
import { registerFeature, type TalkFeature } from './features';
import type { LayoutTransaction } from './core/layout';
import { finishAttach, setRunDirection } from './core/roam/attach';
import { findEdgeById, resolveEdge } from './core/roam/edges';
import { behaviorTimings } from './core/roam/roam';
import { releaseIntoFreePhysics, startFreeFallOrAttach } from './core/roam/fall';
import { resetPlayInput } from './core/play/keys';
import { ModeController, type ModeEffects } from './core/talk/modes';
import { ShortcutController } from './core/talk/shortcuts';
import type { CursorAnswer, TeleportArrival } from './core/talk/teleport';
import { getWorld, palHeight, palWidth } from './geometry';
import { petRoam } from './roaming';
import { setAction } from './spriteView';
import { startTeleport, updateTeleport } from './teleportView';
import { keepInsideWorld, refreshPlatformWindows } from './desktopWorld';

export { showPlayGameMenu };

// The arrival of a teleport: the mode work it was started for, then its
// message.
function arriveFromTeleport(ctx: PetContext, arrival: TeleportArrival, finishEnterFree: () => void): void {
  if (arrival.finishEnterFree) finishEnterFree();
  if (arrival.openChatComposer) scheduleChatComposerOpen(ctx);
  if (arrival.message) {
    showBubbleMessage(ctx, arrival.message.text, {
      placement: arrival.message.placement,
      durationMs: arrival.message.durationMs,
      sessionId: arrival.message.sessionId,
    });
    setAction(ctx, 'wave');
  }
}

function modeEffects(ctx: PetContext): ModeEffects {
  const { state, env } = ctx;
  const timers = { setTimer: env.setTimer, clearTimer: env.clearTimer };
  const now = () => env.clock();
  return {
    clock: now,
    random: env.random,
    world: () => getWorld(ctx),
    palSize: () => ({ width: palWidth(ctx), height: palHeight(ctx) }),
    cursorAnswer: async () => (await env.bridge.invoke('get_cursor_position')) as CursorAnswer | null,
    timers,
    startTeleport: (to, options) => startTeleport(ctx, to, options),
    bubbleText: () => ctx.elements.bubbleText?.textContent ?? '',
    setBubbleText: (text) => {
      if (ctx.elements.bubbleText) ctx.elements.bubbleText.textContent = text;
    },
    applyBubbleState: () => applyBubbleState(ctx),
    setAiChatActive: (active) => setAiChatActive(ctx, active),
    hideChatHistory: () => {
      state.aiChat.historyVisible = false;
    },
    refreshChatIndicator: () => ctx.features.chatSessions.refreshUi(),
    hideAvatarMenu: () => hideAvatarMenu(ctx),
    hidePlayGameMenu: () => hidePlayGameMenu(ctx),
    refreshPlatformWindows: (force) => void refreshPlatformWindows(ctx, now(), force),
    findEdge: (id) => findEdgeById(petRoam(ctx).edges, id),
    setRunDirection: (direction) => setRunDirection(petRoam(ctx), direction),
    startFreeFallOrAttach: () => startFreeFallOrAttach(petRoam(ctx), now()),
    releaseIntoFreePhysics: (options) => releaseIntoFreePhysics(petRoam(ctx), now(), options),
    reattach: ({ runDirection, wallDirection }) => {
      const roam = petRoam(ctx);
      const id = state.attachedEdge?.id;
      const edge = typeof id === 'string' ? resolveEdge(roam.edges, id) : null;
      if (!edge) return false;
      finishAttach(roam, edge, { vxDirection: runDirection, wallDirection });
      return true;
    },
    keepInsideWorld: () => keepInsideWorld(ctx),
    resetPlayInput: () => resetPlayInput(state),
    deactivatePlayKeyboardFocus: () => ctx.features.play.deactivateKeyboardFocus(),
    setPlayGameActive: (active) => {
      state.playGame.active = active;
    },
    ensurePlayGameInitialized: () => ctx.features.games.ensureInitialized(),
    renderPlayGame: () => ctx.features.games.render(),
    updatePlayGameHud: () => ctx.features.games.updateHud(),
    requestLayout: (transaction) => void ctx.requestLayout(transaction as LayoutTransaction),
    // Read when used: the configuration arrives after the page is wired.
    get celebrateMs() {
      return behaviorTimings(ctx.config).celebrateMs;
    },
    maxAirJumps: 1,
    log: (message, error) => env.log.debug(message, error),
  };
}

export function installTalk(ctx: PetContext): TalkFeature {
  const { features, env, state } = ctx;
  const controller = new ModeController(state, modeEffects(ctx));
  const finishEnterFree = () => {
    controller.finishEnterFree();
    releaseComposerKeyboard(ctx);
  };
  const shortcuts = new ShortcutController(state, controller, {
    clock: () => env.clock(),
    showBubble: (text, options) => showBubbleMessage(ctx, text, options),
    startPlayResetHold: () => {
      features.play.startResetHold();
      preparePlayGameMenu(ctx);
    },
    cancelPlayResetHold: (force) => features.play.cancelResetHold(force),
    completePlayResetHold: () => features.play.completeResetHold(),
    holdActive: () => state.playResetHold.active,
    showPlayGameMenu: () => showPlayGameMenu(ctx),
    hidePlayGameMenu: () => hidePlayGameMenu(ctx),
    resetPlayInput: () => resetPlayInput(state),
    resetPlayGameProgress: (options) => features.games.resetProgress(options),
    requestLayout: (transaction) => void ctx.requestLayout(transaction as LayoutTransaction),
    log: (message, detail) => env.log.debug(message, detail),
  });

  return registerFeature(ctx, 'talk', {
    stepTeleport: (delta) =>
      void updateTeleport(ctx, delta, (arrival) => arriveFromTeleport(ctx, arrival, finishEnterFree)),
    controlDouble: () => void shortcuts.handleControlDouble().finally(() => ctx.wake()),
    playToggle: () => {
      if (shortcuts.handlePlayToggle() === 'enter-play') releaseComposerKeyboard(ctx);
    },
    playOptionState: (payload) => shortcuts.handlePlayOptionState(payload),
    playGameMenuRequest: () => shortcuts.handlePlayGameMenuRequest(),
    selectPlayGame: (payload) => void shortcuts.selectPlayGameMode(payload),
    controlListenerStatus: (payload) => void shortcuts.handleControlListenerStatus(payload),
    refreshControlPermissionStatus: async () => {
      let answer: unknown;
      try {
        answer = await env.bridge.invoke('get_control_permission_status');
      } catch (error) {
        env.log.debug('Control permission status unavailable:', error);
        return;
      }
      shortcuts.handleControlPermissionSnapshot(answer ?? null);
    },
  });
}
