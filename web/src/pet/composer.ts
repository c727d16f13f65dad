// The one-line chat composer that the bubble turns into in standby: opening
// it (after the standby teleport, or from a click), focusing its text field
// (the pet window takes the keyboard for it), the files chosen behind its
// attach button, and closing it with Escape.

import { applyBubbleState, releaseComposerKeyboard, resetBubbleAutoHide, setAiChatActive } from './bubbleView';
import type { PetContext } from './context';
import { registerFeature, type ComposerFeature } from './features';
import { hideBubbleNow } from './core/talk/bubbleTiming';
import { markUserInteraction } from './chatterView';
import { pageImageTools } from './attachmentImages';
import { attachButtonTitle, convertAttachments } from './core/chat/attachments';
import type { AttachmentRecord } from './core/chat/commands';
import { uiText } from './uiTexts';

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
  clearChatAttachments(ctx);
  if (ctx.elements.chatStatus) ctx.elements.chatStatus.textContent = '';
  state.lastLayout = null;
  ctx.features.chatSessions.refreshUi();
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
  clearChatAttachments(ctx);
  setAiChatActive(ctx, false);
  applyBubbleState(ctx);
  state.lastLayout = null;
  ctx.features.chatSessions.refreshUi();
  void ctx.requestLayout({ reason: 'chat-composer-close', visibility: 'hidden', priority: 'interactive' });
  releaseComposerKeyboard(ctx);
  ctx.wake();
}

// The attach button shows whether files are attached and names them.
export function refreshAttachButton(ctx: PetContext): void {
  const button = ctx.elements.chatAttach;
  if (!button) return;
  const attachments = ctx.state.aiChat.attachments as AttachmentRecord[];
  button.classList.toggle('has-files', attachments.length > 0);
  const title = attachButtonTitle(attachments, uiText(ctx.config.preferences.language, 'attachFiles'));
  button.setAttribute('title', title);
  button.setAttribute('aria-label', title);
}

// Counts each page's file choices, so that a conversion that ends after a
// newer choice (or after the list was cleared) is dropped.
const attachmentChoices = new WeakMap<PetContext, number>();

function nextAttachmentChoice(ctx: PetContext): number {
  const choice = (attachmentChoices.get(ctx) ?? 0) + 1;
  attachmentChoices.set(ctx, choice);
  return choice;
}

export function clearChatAttachments(ctx: PetContext): void {
  nextAttachmentChoice(ctx);
  ctx.state.aiChat.attachments = [];
  const chooser = ctx.elements.chatFile as HTMLInputElement | null;
  if (chooser) chooser.value = '';
  refreshAttachButton(ctx);
}

// Files chosen in the file chooser become the attachments of the next
// question; the text field takes the focus again.
export async function chooseChatAttachments(ctx: PetContext, files: readonly File[]): Promise<void> {
  const choice = nextAttachmentChoice(ctx);
  const tools = ctx.env.attachmentImages ?? pageImageTools(ctx.env.document);
  const { attachments, error } = await convertAttachments(files, tools);
  if (choice !== attachmentChoices.get(ctx) || !ctx.state.aiChat.active) return;
  if (error) ctx.env.log.warn('Chat attachments kept without images:', error);
  ctx.state.aiChat.attachments = attachments;
  refreshAttachButton(ctx);
  input(ctx)?.focus({ preventScroll: true });
}

export function installComposer(ctx: PetContext): ComposerFeature {
  return registerFeature(ctx, 'composer', {
    applyLayoutInput: (layoutInput) => {
      if (layoutInput !== 'focus-chat') return;
      ctx.env.requestFrame(() => focusChatComposerInput(ctx));
      ctx.env.setTimer(() => focusChatComposerInput(ctx), LAYOUT_REFOCUS_DELAY_MS);
    },
    fileChosen: (event) => {
      const chooser = event.target as HTMLInputElement | null;
      void chooseChatAttachments(ctx, Array.from(chooser?.files ?? []));
    },
    inputKeyDown: (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      closeChatComposer(ctx);
    },
  });
}
