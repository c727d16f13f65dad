// The chat sessions that the pet window and the chat window share in the web
// view's local storage: the stored format with its repair rules, the title
// rule, and a store that writes one change at a time on top of a fresh read,
// so that two windows writing the list never erase each other's sessions.
//
// Pure apart from the storage object handed in: no DOM, no bridge.

import { isPlainObject } from './config';
import { collapseWhitespace, cutCodePoints, wellFormed } from './text';

export const CHAT_SESSIONS_KEY = 'mirevan.chat.sessions.v1';
export const CHAT_SELECTED_SESSION_KEY = 'mirevan.chat.selectedSessionId';
export const CHAT_SESSIONS_MAX = 30;
export const CHAT_TITLE_MAX_CHARS = 28;
export const DEFAULT_CHAT_TITLE = 'New chat';
export const DEFAULT_CHAT_PROVIDER = 'vantorix';
export const MURRO_CHAT_SESSIONS_UPDATED_EVENT = 'murro-chat-sessions-updated';
export const MURRO_CHAT_SESSION_SELECTED_EVENT = 'murro-chat-session-selected';

export type ChatRole = 'user' | 'assistant' | 'error';
export type ChatStatus = 'pending' | 'done' | 'error';
// The window whose question a session is waiting for.
export type ChatAsker = 'pet' | 'chat';

export interface ChatMessage {
  role: ChatRole;
  text: string;
  createdAt: number;
  imageSrc?: string;
}

export interface ChatSession {
  id: string;
  title: string;
  provider: string;
  status: ChatStatus;
  createdAt: number;
  updatedAt: number;
  messages: ChatMessage[];
  // Who asked the question the session last waited for, and when that
  // window last worked on it. Sessions stored before these were recorded
  // have neither.
  askedBy?: ChatAsker;
  activeAt?: number;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface IdSource {
  now(): number;
  random(): number;
  randomUUID?: (() => string) | undefined;
}

// A new unique id: a random UUID when the crypto facility has one, else the
// prefix, the time in milliseconds and random hexadecimal digits.
export function uniqueId(prefix: string, source: IdSource): string {
  if (source.randomUUID) {
    try {
      return source.randomUUID();
    } catch {
      // Falls through to the time-based id.
    }
  }
  return `${prefix}-${source.now()}-${source.random().toString(16).slice(2)}`;
}

// An image shown with a message is kept only when the page can show it
// without reaching outside the application: an inline image (data URL of an
// image type) or an address of the application's own schemes.
const SAFE_IMAGE_SRC = /^(?:data:image\/(?:png|jpeg|jpg|webp|gif|bmp);|asset:\/\/localhost\/|app:\/\/localhost\/)/i;

export function safeImageSrc(value: unknown): string | undefined {
  return typeof value === 'string' && SAFE_IMAGE_SRC.test(value) ? value : undefined;
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function normalizeMessage(value: unknown, now: number): ChatMessage | null {
  if (!isPlainObject(value) || typeof value.text !== 'string') return null;
  const role: ChatRole = value.role === 'user' || value.role === 'error' ? value.role : 'assistant';
  const message: ChatMessage = { role, text: value.text, createdAt: finiteOr(value.createdAt, now) };
  const imageSrc = safeImageSrc(value.imageSrc);
  if (imageSrc !== undefined) message.imageSrc = imageSrc;
  return message;
}

export interface RepairOptions {
  now: number;
  ids: IdSource;
  // A question of the pet still "pending" this long after the pet last
  // worked on it was left by a program that quit before its answer came
  // (the pet gives up on its own questions after that time): it becomes an
  // error with `expiredText`. The chat window's questions have no limit,
  // so its sessions are never expired here, whichever window reads the
  // list. A session stored without its asker counts as the pet's, as it
  // did before the asker was recorded. Infinity keeps pending sessions.
  pendingTimeoutMs: number;
  expiredText: string;
}

function normalizeSession(value: unknown, options: RepairOptions): ChatSession | null {
  if (!isPlainObject(value)) return null;
  const { now } = options;
  const messages = Array.isArray(value.messages)
    ? value.messages.map((message) => normalizeMessage(message, now)).filter((m): m is ChatMessage => m !== null)
    : [];
  const status: ChatStatus = value.status === 'pending' || value.status === 'error' ? value.status : 'done';
  const session: ChatSession = {
    id: typeof value.id === 'string' && value.id ? value.id : uniqueId('chat', options.ids),
    title: typeof value.title === 'string' && value.title ? value.title : DEFAULT_CHAT_TITLE,
    provider: typeof value.provider === 'string' ? value.provider : DEFAULT_CHAT_PROVIDER,
    status,
    createdAt: finiteOr(value.createdAt, now),
    updatedAt: finiteOr(value.updatedAt, now),
    messages,
  };
  if (value.askedBy === 'pet' || value.askedBy === 'chat') session.askedBy = value.askedBy;
  if (typeof value.activeAt === 'number' && Number.isFinite(value.activeAt)) session.activeAt = value.activeAt;
  const idleMs = now - (session.activeAt ?? session.updatedAt);
  if (session.status === 'pending' && session.askedBy !== 'chat' && idleMs > options.pendingTimeoutMs) {
    session.status = 'error';
    session.messages.push({ role: 'error', text: options.expiredText, createdAt: now });
    session.updatedAt = now;
  }
  return session;
}

// Newest change first; equal times keep their order (the sort is stable).
export function sortSessions(sessions: ChatSession[]): ChatSession[] {
  return sessions.sort((a, b) => b.updatedAt - a.updatedAt);
}

// The stored list, repaired: anything that is not a JSON array is an empty
// list, elements that are not objects are dropped, fields get their
// defaults, and the 30 most recently updated sessions are kept.
export function parseChatSessions(stored: string | null, options: RepairOptions): ChatSession[] {
  if (stored === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const sessions = value
    .map((element) => normalizeSession(element, options))
    .filter((session): session is ChatSession => session !== null);
  return sortSessions(sessions).slice(0, CHAT_SESSIONS_MAX);
}

// A short title for lists: white space collapsed, at most 28 code points
// (27 and "…"), "New chat" when nothing is left.
export function chatSessionTitle(text: string): string {
  const line = collapseWhitespace(text);
  return line ? cutCodePoints(line, CHAT_TITLE_MAX_CHARS, '…') : DEFAULT_CHAT_TITLE;
}

// What a session records of a typed text. The token command's value is a
// secret: "/token" alone is stored (and used for the title), whatever
// followed it. The check runs on the trimmed text, so blanks in front of the
// command change nothing.
export function isTokenCommand(text: string): boolean {
  const word = text.trim().split(/\s+/, 1)[0] ?? '';
  return word.toLowerCase() === '/token';
}

export function sessionQuestionText(text: string): string {
  return isTokenCommand(text) ? '/token' : text;
}

export function copySession(session: ChatSession): ChatSession {
  return { ...session, messages: session.messages.map((message) => ({ ...message })) };
}

export interface ChatSessionStoreOptions {
  storage: KeyValueStorage | null;
  ids: IdSource;
  pendingTimeoutMs: number;
  expiredText: () => string;
  log: { debug(...args: unknown[]): void };
}

// The shared list as one window sees it. Every change re-reads the stored
// list first and applies itself to that fresh copy (a session it changes is
// taken as stored, so messages the other window added stay), then writes
// the whole list. Reading and writing are synchronous, so nothing can come
// between the read and the write of one change.
export class ChatSessionStore {
  sessions: ChatSession[] = [];

  constructor(private readonly options: ChatSessionStoreOptions) {}

  private repair(): RepairOptions {
    const { ids, pendingTimeoutMs } = this.options;
    return { now: ids.now(), ids, pendingTimeoutMs, expiredText: wellFormed(this.options.expiredText()) };
  }

  private read(): ChatSession[] {
    const { storage, log } = this.options;
    if (!storage) return this.sessions.map(copySession);
    let stored: string | null = null;
    try {
      stored = storage.getItem(CHAT_SESSIONS_KEY);
    } catch (error) {
      log.debug('Chat sessions read skipped:', error);
      return this.sessions.map(copySession);
    }
    return parseChatSessions(stored, this.repair());
  }

  private write(sessions: ChatSession[]): void {
    this.sessions = sortSessions(sessions).slice(0, CHAT_SESSIONS_MAX);
    try {
      this.options.storage?.setItem(CHAT_SESSIONS_KEY, JSON.stringify(this.sessions));
    } catch (error) {
      this.options.log.debug('Chat sessions save skipped:', error);
    }
  }

  // Reads the stored list into memory. A session that was left pending too
  // long reads as an error; the next write stores it so.
  load(): ChatSession[] {
    const { storage } = this.options;
    let stored: string | null = null;
    try {
      stored = storage?.getItem(CHAT_SESSIONS_KEY) ?? null;
    } catch (error) {
      this.options.log.debug('Chat sessions read skipped:', error);
    }
    this.sessions = parseChatSessions(stored, this.repair());
    return this.sessions;
  }

  find(sessionId: string | null | undefined): ChatSession | undefined {
    return sessionId ? this.sessions.find((session) => session.id === sessionId) : undefined;
  }

  // Puts a new session first and writes the list.
  add(session: ChatSession): ChatSession {
    const fresh = this.read().filter((stored) => stored.id !== session.id);
    this.write([copySession(session), ...fresh]);
    return this.find(session.id) ?? session;
  }

  // Applies `change` to the stored copy of one session, stamps it and writes
  // the list; nothing when the session is gone (another window deleted it).
  update(sessionId: string, change: (session: ChatSession) => void): ChatSession | null {
    const fresh = this.read();
    const session = fresh.find((stored) => stored.id === sessionId);
    if (!session) {
      this.sessions = fresh;
      return null;
    }
    change(session);
    session.updatedAt = this.options.ids.now();
    this.write(fresh);
    return this.find(sessionId) ?? null;
  }

  // Removes one session; false when it was not stored.
  remove(sessionId: string): boolean {
    const fresh = this.read();
    const rest = fresh.filter((session) => session.id !== sessionId);
    if (rest.length === fresh.length) {
      this.sessions = fresh;
      return false;
    }
    this.write(rest);
    return true;
  }

  selectedId(): string | null {
    try {
      return this.options.storage?.getItem(CHAT_SELECTED_SESSION_KEY) ?? null;
    } catch (error) {
      this.options.log.debug('Chat session selection read skipped:', error);
      return null;
    }
  }

  select(sessionId: string | null): void {
    try {
      if (sessionId) this.options.storage?.setItem(CHAT_SELECTED_SESSION_KEY, sessionId);
      else this.options.storage?.removeItem(CHAT_SELECTED_SESSION_KEY);
    } catch (error) {
      this.options.log.debug('Chat session selection save skipped:', error);
    }
  }
}

// A new session waiting for a question of the pet: the user message, a
// title from the question, else from the attachment text, else from
// `fallbackTitle` (the screenshot summary).
export function newChatSession(
  question: { text: string; attachmentText?: string; fallbackTitle?: string; provider: string; imageSrc?: string },
  ids: IdSource,
): ChatSession {
  const now = ids.now();
  const text = sessionQuestionText(question.text).trim();
  const attachments = question.attachmentText ?? '';
  let body = text;
  if (attachments) body = text ? `${text}\n附件：${attachments}` : `附件：${attachments}`;
  const titleSource = text || attachments || question.fallbackTitle || '';
  const message: ChatMessage = { role: 'user', text: body, createdAt: now };
  const imageSrc = safeImageSrc(question.imageSrc);
  if (imageSrc !== undefined) message.imageSrc = imageSrc;
  return {
    id: uniqueId('chat', ids),
    title: chatSessionTitle(titleSource),
    provider: question.provider,
    status: 'pending',
    createdAt: now,
    updatedAt: now,
    messages: [message],
    askedBy: 'pet',
    activeAt: now,
  };
}

// Marks a session as waiting for a question that `asker` just sent.
export function markAsked(session: ChatSession, asker: ChatAsker, now: number): void {
  session.status = 'pending';
  session.askedBy = asker;
  session.activeAt = now;
}

// The age of a change, in English for every language.
export function chatSessionAge(time: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - time) / 1000));
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
