// The speech bubble on the page: showing a message, the thinking bubble,
// the countdown with its progress bar, the hover hold, closing with its
// fading room, the openable state and opening what the bubble belongs to,
// and the switch into composer mode. The timing lives in
// core/talk/bubbleTiming; this module applies it to the element. Texts are
// always set as text, never as markup.

import type { PetContext } from './context';
import { registerFeature, type BubbleFeature } from './features';
import { prepareAuxiliaryWindow } from './menus';
import {
  bubbleCloseMs,
  bubbleIsOpenable,
  closeBubble,
  formatProgress,
  resetBubbleAutoHide as resetAutoHideFields,
  restartBubbleCountdown,
  startBubbleMessage,
  stepBubbleLifecycle,
  type BubbleMessageOptions,
} from './core/talk/bubbleTiming';
import { playGameVisible } from './core/games/framework';
import { CHAT_COMPOSER_WIDTH } from './core/layout';
import { uiText } from './uiTexts';

export const BUBBLE_PROGRESS_PROPERTY = '--bubble-progress';
// Over a shown game the bar moves in steps this far apart, without its
// transition (see the stylesheet): each move costs the web view a
// rendering update of the pet's window, which the game otherwise leaves
// alone.
export const GAME_BUBBLE_BAR_STEP_MS = 66;

// When the bar last moved during a game.
const barMovedAt = new WeakMap<PetContext, number>();

// The bar's track is the bubble's width less its insets on both sides.
const BAR_INSET_POINTS = 10;

function bubbleCloseDuration(ctx: PetContext): number {
  return bubbleCloseMs(ctx.config.behavior.bubble_close_ms);
}

// On the bar itself, not on the root: the bar moves every frame of a
// countdown, and a root variable would restyle the whole page each time.
function setProgress(ctx: PetContext, value: number): void {
  ctx.render.setCustomStyleProperty(ctx.elements.bubbleProgress?.style, BUBBLE_PROGRESS_PROPERTY, formatProgress(value));
}

// A class on or off, touching the element only when that changes it:
// `add` and `remove` rewrite the class attribute even when nothing
// changes, and each rewrite restyles the bubble.
function setClass(element: Element | null | undefined, name: string, on: boolean): void {
  if (element && element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

// The bubble's inline size, written only where it changes.
function setInlineSize(ctx: PetContext, width: number, minHeight: number): void {
  const style = ctx.elements.bubble?.style;
  ctx.render.setCustomStyleProperty(style, 'width', `${width}px`);
  ctx.render.setCustomStyleProperty(style, 'min-height', `${minHeight}px`);
}

// The element's classes "has-progress", "is-paused" and "is-openable" and
// its tab stop (focusable only when it can be opened), from the state.
export function applyBubbleState(ctx: PetContext): void {
  const { state, elements } = ctx;
  const bubble = elements.bubble;
  if (!bubble) return;
  const counting = state.bubbleAutoHideDurationMs > 0;
  setClass(bubble, 'has-progress', counting);
  setClass(bubble, 'is-paused', counting && state.bubblePaused);
  applyBubbleOpenableState(ctx);
  if (!state.bubbleVisible) setClass(bubble, 'is-visible', false);
}

export function applyBubbleOpenableState(ctx: PetContext): void {
  const bubble = ctx.elements.bubble;
  if (!bubble) return;
  const openable = bubbleIsOpenable(ctx.state);
  setClass(bubble, 'is-openable', openable);
  if (!openable) bubble.removeAttribute('tabindex');
  else if (bubble.getAttribute('tabindex') !== '0') bubble.setAttribute('tabindex', '0');
}

// Clears the countdown, the session and the action, and the classes that
// show them.
export function resetBubbleAutoHide(ctx: PetContext): void {
  resetAutoHideFields(ctx.state);
  applyBubbleState(ctx);
  setProgress(ctx, 0);
}

// Composer mode on or off. The inline size always overrides the
// stylesheet's fixed size.
export function setAiChatActive(ctx: PetContext, active: boolean): void {
  const { state, elements } = ctx;
  const wasActive = state.aiChat.active;
  state.aiChat.active = active;
  const bubble = elements.bubble;
  setClass(bubble, 'is-chat', active);
  if (active) {
    setInlineSize(ctx, CHAT_COMPOSER_WIDTH, 0);
    resetBubbleAutoHide(ctx);
    return;
  }
  setInlineSize(ctx, ctx.layout.bubbleWidth, ctx.layout.bubbleHeight);
  for (const control of [elements.chatInput, elements.chatSend, elements.chatAttach]) {
    if (control) (control as HTMLInputElement | HTMLButtonElement).disabled = false;
  }
  if (elements.chatStatus && elements.chatStatus.textContent !== '') elements.chatStatus.textContent = '';
  if (wasActive) releaseComposerKeyboard(ctx);
}

// The composer is put away (Escape, a question sent, the pet leaving
// standby, any other bubble taking its place): a text field that keeps the
// keyboard while hidden would swallow what the user types next, so the
// focus leaves it and the pet window gives the keyboard back to the window
// that had it. The field may already have lost the focus by then (a hidden
// field does), so what counts is whether the window took the keyboard.
export function releaseComposerKeyboard(ctx: PetContext): void {
  const form = ctx.elements.chatForm;
  const active = ctx.env.document.activeElement;
  const focusedInForm = !!form && !!active && form.contains(active);
  if (focusedInForm) (active as HTMLElement).blur();
  if (!focusedInForm && !ctx.state.aiChat.keyboardTaken) return;
  ctx.state.aiChat.keyboardTaken = false;
  ctx.env.bridge
    .invoke('release_pet_keyboard_focus')
    .catch((error: unknown) => ctx.env.log.debug('Chat composer focus release skipped:', error));
}

function hideChatHistory(ctx: PetContext): void {
  ctx.state.aiChat.historyVisible = false;
  ctx.features.chatSessions.refreshUi();
}

// Shows a text now, replacing whatever the bubble showed (composer mode and
// the thinking bubble included).
export function showBubbleMessage(ctx: PetContext, text: string, options: BubbleMessageOptions = {}): void {
  const { state, elements } = ctx;
  setAiChatActive(ctx, false);
  setClass(elements.bubble, 'is-thinking', false);
  if (elements.bubbleText) elements.bubbleText.textContent = String(text);
  const now = ctx.env.clock();
  startBubbleMessage(state, now, options);
  state.aiChat.historyVisible = false;
  applyBubbleState(ctx);
  setProgress(ctx, state.bubbleAutoHideDurationMs > 0 ? 1 : 0);
  state.lastLayout = null;
  ctx.features.chatSessions.refreshUi();
  void ctx.requestLayout({ reason: 'bubble-message', visibility: 'visible' });
  ctx.wake();
}

// "Thinking" with three animated dots, above the pet, until the next
// message replaces it.
export function showAiChatThinkingBubble(ctx: PetContext): void {
  const { state, elements } = ctx;
  const document = ctx.env.document;
  setAiChatActive(ctx, false);
  resetBubbleAutoHide(ctx);
  setClass(elements.bubble, 'is-thinking', true);
  const textElement = elements.bubbleText;
  if (textElement) {
    const dots = document.createElement('span');
    dots.className = 'pal-thinking';
    dots.setAttribute('aria-hidden', 'true');
    for (let i = 0; i < 3; i += 1) {
      const dot = document.createElement('span');
      dot.className = 'pal-thinking-dot';
      dot.textContent = '.';
      dots.append(dot);
    }
    textElement.replaceChildren(document.createTextNode(uiText(ctx.config.preferences.language, 'thinking')), dots);
  }
  state.bubbleVisible = true;
  state.bubbleClosingUntil = 0;
  state.bubblePlacement = 'top';
  hideChatHistory(ctx);
  state.lastLayout = null;
  void ctx.requestLayout({ reason: 'chat-thinking', visibility: 'visible' });
  ctx.wake();
}

// Hides the bubble and keeps its room while it fades out.
export function closeVisibleBubble(ctx: PetContext, now: number): void {
  closeBubble(ctx.state, now, bubbleCloseDuration(ctx));
  applyClosedBubble(ctx);
  ctx.wake();
}

// The element side of a close: hidden, unfocused, no progress, and the next
// layout goes to the window.
function applyClosedBubble(ctx: PetContext): void {
  const { elements, state } = ctx;
  setClass(elements.bubble, 'is-visible', false);
  const active = ctx.env.document.activeElement;
  if (active && elements.bubble && (active === elements.bubble || elements.bubble.contains(active))) {
    (active as HTMLElement).blur?.();
  }
  applyBubbleState(ctx);
  setProgress(ctx, 0);
  state.lastLayout = null;
}

// The first step of every frame: the progress bar, the countdown's end and
// the end of the fading room (when the window shrinks back).
export function updateBubbleLifecycle(ctx: PetContext, now: number): void {
  const { state } = ctx;
  const result = stepBubbleLifecycle(state, now, state.aiChat.active, bubbleCloseDuration(ctx));
  if (result.progress !== null && barMoves(ctx, now, result.progress)) {
    setProgress(ctx, result.progress);
    barMovedAt.set(ctx, now);
  }
  if (result.closed) applyClosedBubble(ctx);
  if (result.closingFinished) {
    state.lastLayout = null;
    void ctx.requestLayout({ reason: 'bubble-close-finished', visibility: 'hidden', priority: 'interactive' });
  }
}

// Whether the bar's fill is to move now: when its width, in whole pixels,
// changes (the fill's transition glides between the writes), and over
// a shown game not sooner than a step after its last move. Its ends are
// always written.
function barMoves(ctx: PetContext, now: number, progress: number): boolean {
  if (progress <= 0 || progress >= 1) return true;
  const written = ctx.elements.bubbleProgress?.style.getPropertyValue(BUBBLE_PROGRESS_PROPERTY) ?? '';
  const track = ctx.layout.bubbleWidth - 2 * BAR_INSET_POINTS * ctx.layout.bubbleScale;
  if (written !== '' && Math.round(Number(written) * track) === Math.round(progress * track)) return false;
  if (!playGameVisible(ctx.state)) return true;
  const last = barMovedAt.get(ctx);
  return last === undefined || now < last || now - last >= GAME_BUBBLE_BAR_STEP_MS;
}

// Pointer over the bubble holds the countdown full; leaving it starts the
// whole duration again.
export function restartBubbleAutoHide(ctx: PetContext, paused: boolean): void {
  const { state } = ctx;
  if (!restartBubbleCountdown(state, ctx.env.clock(), paused, state.aiChat.active)) return;
  ctx.elements.bubble?.classList.toggle('is-paused', paused);
  setProgress(ctx, 1);
  ctx.wake();
}

// The chat session the bubble opens, if it opens one.
function bubbleSession(ctx: PetContext): string | null {
  const { state } = ctx;
  const sessionId = state.bubbleSessionId;
  if (!sessionId || state.aiChat.active) return null;
  return state.aiChat.sessions.some((session) => session.id === sessionId) ? sessionId : null;
}

// The pointer over the bubble pauses its countdown; over one that opens a
// window, the window may be asked for next.
export function bubblePointerEnter(ctx: PetContext): void {
  restartBubbleAutoHide(ctx, true);
  if (bubbleSession(ctx) || ctx.state.bubbleAction?.type === 'notifications') prepareAuxiliaryWindow(ctx);
}

// Opens the chat session or the notifications the bubble belongs to. True
// when something was opened.
export function openBubbleAction(ctx: PetContext): boolean {
  const { state } = ctx;
  const now = ctx.env.clock();
  if (state.bubbleSessionId && !state.aiChat.active) {
    const sessionId = bubbleSession(ctx);
    if (!sessionId) return false;
    closeVisibleBubble(ctx, now);
    void ctx.requestLayout({ reason: 'bubble-open-session', visibility: 'hidden', priority: 'interactive' });
    ctx.features.chatSessions.openDetail(sessionId);
    return true;
  }
  if (state.bubbleAction && state.bubbleAction.type === 'notifications') {
    closeVisibleBubble(ctx, now);
    void ctx.requestLayout({ reason: 'bubble-open-notifications', visibility: 'hidden', priority: 'interactive' });
    ctx.env.bridge
      .invoke('open_notifications_window')
      .catch((error: unknown) => ctx.env.log.debug('Notifications window open skipped:', error));
    return true;
  }
  return false;
}

// Click, Enter or Space on an openable bubble.
export function handleBubbleActivation(ctx: PetContext, event: Event): void {
  if (event.type === 'keydown') {
    const key = (event as KeyboardEvent).key;
    if (key !== 'Enter' && key !== ' ') return;
  }
  if (!openBubbleAction(ctx)) return;
  event.preventDefault();
  event.stopPropagation();
}

export function installBubble(ctx: PetContext): BubbleFeature {
  return registerFeature(ctx, 'bubble', {
    beforePhysics: (now) => updateBubbleLifecycle(ctx, now),
    pointerEnter: () => bubblePointerEnter(ctx),
    pointerLeave: () => restartBubbleAutoHide(ctx, false),
    activate: (event) => handleBubbleActivation(ctx, event),
  });
}
