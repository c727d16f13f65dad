// The one-line chat composer that the bubble turns into in standby: opening
// it (after the standby teleport, or from a click), focusing its text field
// (the pet window takes the keyboard for it) and closing it with Escape.

import { applyBubbleState, releaseComposerKeyboard, resetBubbleAutoHide, setAiChatActive } from './bubbleView';
import type { PetContext } from './context';
import { hideBubbleNow } from './core/talk/bubbleTiming';
import { markUserInteraction } from './chatterView';

// How long after the first focus the text field is focused once more, for
// the moment the window manager has made the pet window the key window.
const REFOCUS_DELAY_MS = 30;
// The second try of a "focus-chat" layout's focus.
const LAYOUT_REFOCUS_DELAY_MS = 80;

function input(ctx: PetContext): HTMLInputElement | null {
  return ctx.elements.chatInput as HTMLInputElement | null;
}

export function showChatComposer(ctx: PetContext, options: { hiddenSync?: boolean } = {}): void {
  const { state } = ctx;
  markUserInteraction(ctx);
  state.bubbleVisible = true;
  state.bubbleClosingUntil = 0;
  state.bubblePlacement = 'side';
  state.aiChat.historyVisible = false;
  setAiChatActive(ctx, true);
  const field = input(ctx);
  if (field) field.value = '';
  state.aiChat.attachments = [];
  if (ctx.elements.chatStatus) ctx.elements.chatStatus.textContent = '';
  state.lastLayout = null;
  ctx.features.refreshChatSessionUi?.();
  const hiddenSync = options.hiddenSync ?? true;
  void ctx.requestLayout({
    reason: 'chat-composer-open',
    input: 'focus-chat',
    priority: 'interactive',
    waitForReady: true,
    ...(hiddenSync ? { visibility: 'hidden' } : { visibility: 'visible', skipHiddenLayout: true }),
  });
  ctx.wake();
}

// The arrival of the standby teleport that a Control double tap started.
export function scheduleChatComposerOpen(ctx: PetContext): void {
  ctx.state.openChatAfterTeleport = false;
  hideBubbleNow(ctx.state);
  setAiChatActive(ctx, false);
  applyBubbleState(ctx);
  showChatComposer(ctx, { hiddenSync: false });
}

// Focuses the text field, then asks for the keyboard and focuses it again
// once the pet window has it.
export function focusChatComposerInput(ctx: PetContext): void {
  if (!ctx.state.aiChat.active) return;
  const focus = () => {
    if (ctx.state.aiChat.active) input(ctx)?.focus({ preventScroll: true });
  };
  focus();
  ctx.env.bridge.invoke('focus_pet_window').then(
    () => {
      ctx.state.aiChat.keyboardTaken = true;
      // Closed while the window was taking the keyboard: give it back.
      if (!ctx.state.aiChat.active) {
        releaseComposerKeyboard(ctx);
        return;
      }
      focus();
      ctx.env.setTimer(focus, REFOCUS_DELAY_MS);
    },
    (error: unknown) => ctx.env.log.debug('Chat composer focus skipped:', error),
  );
}

// Escape in the text field closes the composer at once.
export function closeChatComposer(ctx: PetContext): void {
  const { state } = ctx;
  hideBubbleNow(state);
  resetBubbleAutoHide(ctx);
  state.aiChat.historyVisible = false;
  state.aiChat.attachments = [];
  setAiChatActive(ctx, false);
  applyBubbleState(ctx);
  state.lastLayout = null;
  ctx.features.refreshChatSessionUi?.();
  void ctx.requestLayout({ reason: 'chat-composer-close', visibility: 'hidden', priority: 'interactive' });
  releaseComposerKeyboard(ctx);
  ctx.wake();
}

export function installComposer(ctx: PetContext): void {
  const { features } = ctx;
  const otherInput = features.applyLayoutInput;
  features.applyLayoutInput = (layoutInput) => {
    otherInput?.(layoutInput);
    if (layoutInput !== 'focus-chat') return;
    ctx.env.requestFrame(() => focusChatComposerInput(ctx));
    ctx.env.setTimer(() => focusChatComposerInput(ctx), LAYOUT_REFOCUS_DELAY_MS);
  };
  const otherKeyDown = features.onChatInputKeyDown;
  features.onChatInputKeyDown = (event) => {
    otherKeyDown?.(event);
    if (event.key !== 'Escape') return;
    event.preventDefault();
    closeChatComposer(ctx);
  };
}
