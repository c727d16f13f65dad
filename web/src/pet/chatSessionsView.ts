// The pet's side of the shared chat sessions: the store over the page's
// storage, the session indicator and the history list beside the sprite in
// standby, opening a session in the chat window and deleting one. The
// stored format and its repair rules are shared/chatSessions.

import {
  ChatSessionStore,
  chatSessionAge,
  MURRO_CHAT_SESSION_SELECTED_EVENT,
  MURRO_CHAT_SESSIONS_UPDATED_EVENT,
  newChatSession,
  type ChatSession,
  type IdSource,
} from '../shared/chatSessions';
import { applyBubbleOpenableState } from './bubbleView';
import type { PetContext } from './context';
import { registerFeature, type ChatSessionsFeature } from './features';
import { prepareAuxiliaryWindow } from './menus';
import { providerDisplayName } from '../shared/aiProviders';
import { uiText } from './uiTexts';

// How long a question may wait for its answer; a session still pending
// after that was left by a program that quit.
export const CHAT_REPLY_TIMEOUT_MS = 90000;
export const CHAT_HISTORY_MAX_ROWS = 8;

const stores = new WeakMap<PetContext, ChatSessionStore>();

// Stored times are wall-clock milliseconds, not the page clock.
function idSource(ctx: PetContext): IdSource {
  const crypto = ctx.env.window.crypto;
  return {
    now: () => Date.now(),
    random: ctx.env.random,
    randomUUID: typeof crypto?.randomUUID === 'function' ? () => crypto.randomUUID() : undefined,
  };
}

export function chatStore(ctx: PetContext): ChatSessionStore {
  let store = stores.get(ctx);
  if (!store) {
    const { env } = ctx;
    store = new ChatSessionStore({
      storage: env.storage,
      ids: idSource(ctx),
      pendingTimeoutMs: CHAT_REPLY_TIMEOUT_MS,
      expiredText: () => uiText(ctx.config.preferences.language, 'replyTimeout'),
      log: env.log,
    });
    stores.set(ctx, store);
  }
  return store;
}

function sessions(ctx: PetContext): ChatSession[] {
  return ctx.state.aiChat.sessions as ChatSession[];
}

// Mirrors the store's list into the page state after every read or write.
function syncState(ctx: PetContext): void {
  ctx.state.aiChat.sessions = chatStore(ctx).sessions;
}

// Tells the chat window that the list changed; a failure is only logged.
function broadcastSessions(ctx: PetContext): void {
  ctx.env.bridge
    .emit(MURRO_CHAT_SESSIONS_UPDATED_EVENT, {})
    .catch((error: unknown) => ctx.env.log.debug('Chat sessions broadcast skipped:', error));
}

export function loadChatSessions(ctx: PetContext): void {
  chatStore(ctx).load();
  syncState(ctx);
}

function afterWrite(ctx: PetContext): void {
  syncState(ctx);
  broadcastSessions(ctx);
  refreshChatSessionUi(ctx);
}

// A new pending session for a question, first in the list.
export function createChatSession(
  ctx: PetContext,
  question: { text: string; attachmentText?: string; fallbackTitle?: string },
): ChatSession {
  const session = newChatSession({ ...question, provider: ctx.state.aiChat.provider }, idSource(ctx));
  const added = chatStore(ctx).add(session);
  afterWrite(ctx);
  return added;
}

// Applies a change to one session (as stored now) and writes the list;
// null when the session is gone.
export function updateChatSession(
  ctx: PetContext,
  sessionId: string,
  change: (session: ChatSession) => void,
): ChatSession | null {
  const updated = chatStore(ctx).update(sessionId, change);
  afterWrite(ctx);
  return updated;
}

export function deleteChatSession(ctx: PetContext, sessionId: string): void {
  const { state } = ctx;
  const store = chatStore(ctx);
  if (!store.remove(sessionId)) {
    syncState(ctx);
    return;
  }
  syncState(ctx);
  if (store.selectedId() === sessionId) store.select(store.sessions[0]?.id ?? null);
  if (store.sessions.length === 0) state.aiChat.historyVisible = false;
  if (state.bubbleSessionId === sessionId) {
    state.bubbleSessionId = null;
    applyBubbleOpenableState(ctx);
  }
  broadcastSessions(ctx);
  refreshChatSessionUi(ctx);
  state.lastLayout = null;
  void ctx.requestLayout({ reason: 'chat-sessions-update', visibility: 'visible' });
  ctx.wake();
}

// Shows a session in the chat window, anchored above the pet.
export async function openChatSessionDetail(ctx: PetContext, sessionId: string): Promise<void> {
  const { env, state } = ctx;
  chatStore(ctx).select(sessionId);
  state.aiChat.historyVisible = false;
  refreshChatSessionUi(ctx);
  try {
    await env.bridge.emit(MURRO_CHAT_SESSION_SELECTED_EVENT, { sessionId });
  } catch (error) {
    env.log.debug('Chat session selection broadcast skipped:', error);
  }
  const layout = ctx.appliedLayout;
  try {
    await env.bridge.invoke('show_murro_chat_surface', {
      x: layout?.windowX ?? state.x,
      y: layout?.windowY ?? state.y,
      width: Math.ceil(layout?.stageWidth ?? 1),
      height: Math.ceil(layout?.stageHeight ?? 1),
    });
  } catch (error) {
    env.log.debug('Chat window show skipped:', error);
  }
  state.lastLayout = null;
  void ctx.requestLayout({ reason: 'chat-history-toggle', visibility: 'visible' });
  ctx.wake();
}

function statusWord(ctx: PetContext, session: ChatSession): string {
  const language = ctx.config.preferences.language;
  if (session.status === 'pending') return uiText(language, 'thinking');
  if (session.status === 'error') return uiText(language, 'error');
  return providerDisplayName(session.provider);
}

function historyRow(ctx: PetContext, session: ChatSession, now: number): HTMLElement {
  const document = ctx.env.document;
  const row = document.createElement('div');
  row.className = 'chat-history-item';
  row.dataset.sessionId = session.id;
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'chat-history-open';
  const title = document.createElement('span');
  title.className = 'chat-history-title';
  title.textContent = session.title;
  const meta = document.createElement('span');
  meta.className = 'chat-history-meta';
  meta.textContent = `${statusWord(ctx, session)} · ${chatSessionAge(session.updatedAt, now)}`;
  open.append(title, meta);
  open.addEventListener('click', () => {
    void openChatSessionDetail(ctx, session.id);
  });
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'chat-history-delete';
  remove.textContent = 'x';
  remove.setAttribute('aria-label', `Delete ${session.title}`);
  remove.addEventListener('click', (event) => {
    event.stopPropagation();
    deleteChatSession(ctx, session.id);
  });
  row.append(open, remove);
  return row;
}

// The indicator's and the panel's classes and the list's rows, from the
// state; run after every change of sessions, mode or bubble.
export function refreshChatSessionUi(ctx: PetContext): void {
  const { state, elements } = ctx;
  const list = sessions(ctx);
  if (state.bubbleSessionId && !list.some((session) => session.id === state.bubbleSessionId)) {
    state.bubbleSessionId = null;
    applyBubbleOpenableState(ctx);
  }
  const standby = state.mode === 'standby';
  const open = standby && state.aiChat.historyVisible;
  const indicator = elements.chatIndicator;
  if (indicator) {
    indicator.classList.toggle('is-visible', standby && list.length > 0);
    indicator.classList.toggle('is-busy', list.some((session) => session.status === 'pending'));
    indicator.classList.toggle('is-open', open);
    indicator.setAttribute('aria-expanded', open ? 'true' : 'false');
  }
  elements.chatHistory?.classList.toggle('is-visible', open && list.length > 0);
  const container = elements.chatHistoryList;
  if (!container) return;
  const document = ctx.env.document;
  if (list.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'chat-history-empty';
    empty.textContent = uiText(ctx.config.preferences.language, 'noChatSessions');
    container.replaceChildren(empty);
    return;
  }
  const now = Date.now();
  container.replaceChildren(...list.slice(0, CHAT_HISTORY_MAX_ROWS).map((session) => historyRow(ctx, session, now)));
}

export function toggleChatHistory(ctx: PetContext): void {
  const { state } = ctx;
  if (sessions(ctx).length === 0) return;
  state.aiChat.historyVisible = !state.aiChat.historyVisible;
  // A row picked from the list opens the chat window.
  if (state.aiChat.historyVisible) prepareAuxiliaryWindow(ctx);
  state.lastLayout = null;
  refreshChatSessionUi(ctx);
  void ctx.requestLayout({ reason: 'chat-history-toggle', visibility: 'hidden', priority: 'interactive' });
  ctx.wake();
}

export function installChatSessions(ctx: PetContext): ChatSessionsFeature {
  return registerFeature(ctx, 'chatSessions', {
    load: () => loadChatSessions(ctx),
    refreshUi: () => refreshChatSessionUi(ctx),
    openDetail: (sessionId) => void openChatSessionDetail(ctx, sessionId),
    toggleHistory: () => toggleChatHistory(ctx),
  });
}
