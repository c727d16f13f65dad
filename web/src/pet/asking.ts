// Asking from the composer: the AI settings the pet reads, the slash
// commands that change them, and a question's whole road — the pending
// session, the thinking bubble, the screenshot of the window under the pet,
// `ask_ai_chat` with the page's time-out, the answer split into the stored
// text, the bubble summary and the screen tutor's places, and the error
// bubble when anything fails.

import { compactAnswerSummary, extractAiAnswerParts } from '../shared/answerMarkers';
import { providerDisplayName, providerEndpoint } from '../shared/aiProviders';
import { runtimeWait } from '../shared/aiRuntimeStatus';
import { toText } from '../shared/config';
import { showAiChatThinkingBubble, showBubbleMessage } from './bubbleView';
import { clearChatAttachments } from './composer';
import { markUserInteraction } from './chatterView';
import { CHAT_REPLY_TIMEOUT_MS, createChatSession, refreshChatSessionUi, updateChatSession } from './chatSessionsView';
import type { PetContext } from './context';
import type { AiChatConfigPatch } from '../shared/generated/nativeCommands';
import { registerFeature, type AskingFeature } from './features';
import {
  attachmentSummary,
  chatErrorBubbleMessage,
  commandPatch,
  commandReply,
  isSlashText,
  parseChatCommand,
  requestTextWithAttachments,
  type AttachmentRecord,
  type ChatCommand,
} from './core/chat/commands';
import {
  CAPTURE_STATUS,
  captureChatScreenContext,
  screenContextFailureMessage,
  screenContextPromptLine,
  withTimeout,
  type CapturedScreenshot,
} from './core/chat/screenContext';
import { bubbleDisplayDuration } from './core/talk/bubbleTiming';
import type { ChatMessage, ChatSession } from '../shared/chatSessions';
import { palHeight, palWidth } from './geometry';
import { placeAt } from './core/place';
import { presentScreenTutorCues } from './screenTutor';
import { setAction } from './spriteView';
import { uiText, type UiTextKey } from './uiTexts';

// How long a capture failure without a question stays in the bubble.
const CAPTURE_FAILURE_BUBBLE_MS = 4200;

function text(ctx: PetContext, key: UiTextKey): string {
  return uiText(ctx.config.preferences.language, key);
}

function timers(ctx: PetContext) {
  return { setTimer: ctx.env.setTimer, clearTimer: ctx.env.clearTimer };
}

export function setChatStatus(ctx: PetContext, status: string): void {
  if (ctx.elements.chatStatus) ctx.elements.chatStatus.textContent = status;
}

// The provider of the question the pet is waiting for, while it waits.
const waitingFor = new WeakMap<PetContext, string>();

// The thinking bubble's words (its dots stay): the runtime's start while
// the question waits for it, else "Thinking".
function setThinkingLabel(ctx: PetContext, label: string): void {
  const { bubble, bubbleText } = ctx.elements;
  const words = bubbleText?.firstChild;
  if (!bubble?.classList.contains('is-thinking') || !words || words.nodeType !== 3 || words.textContent === label) return;
  words.textContent = label;
  ctx.state.lastLayout = null;
  void ctx.requestLayout({ reason: 'chat-thinking', visibility: 'visible' });
  ctx.wake();
}

export function handleAiRuntimeStatus(ctx: PetContext, payload: unknown): void {
  const provider = waitingFor.get(ctx);
  const wait = provider ? runtimeWait(payload, provider) : null;
  if (wait) setThinkingLabel(ctx, wait.kind === 'starting' ? wait.text : text(ctx, 'thinking'));
}

// Reads the AI settings: the current provider and, for "/status", its
// endpoint. Without them the provider stays as it was.
export async function loadAiChatConfig(ctx: PetContext): Promise<void> {
  const { state } = ctx;
  try {
    const view = await ctx.env.bridge.invoke('get_ai_chat_config');
    state.aiChat.config = typeof view === 'object' && view !== null ? (view as Record<string, unknown>) : null;
    const provider = state.aiChat.config?.provider;
    state.aiChat.provider = typeof provider === 'string' && provider ? provider : 'vantorix';
    setChatStatus(ctx, `${providerDisplayName(state.aiChat.provider)} ${text(ctx, 'ready')}`);
  } catch (error) {
    setChatStatus(ctx, text(ctx, 'configUnavailable'));
    ctx.env.log.debug('AI chat config unavailable:', error);
  }
}

// Applies a slash command and answers its reply; a refused command fails
// with its error text.
export async function applyAiChatCommand(ctx: PetContext, command: ChatCommand): Promise<string> {
  const { state } = ctx;
  if (command.kind === 'invalid') throw command.error;
  if (command.kind === 'status') {
    await loadAiChatConfig(ctx);
    return commandReply(command, state.aiChat.provider, providerEndpoint(state.aiChat.config, state.aiChat.provider));
  }
  const patch = commandPatch(command, state.aiChat.provider);
  // A command that sets something always has a patch; its provider key is
  // one the command parser knows.
  const view = await ctx.env.bridge.invoke('set_ai_chat_config', { patch: patch as AiChatConfigPatch });
  if (typeof view === 'object' && view !== null) {
    state.aiChat.config = view as Record<string, unknown>;
    const provider = state.aiChat.config.provider;
    if (command.kind === 'provider') state.aiChat.provider = typeof provider === 'string' && provider ? provider : command.provider;
  } else if (command.kind === 'provider') {
    state.aiChat.provider = command.provider;
  }
  return commandReply(command, state.aiChat.provider);
}

function setControlsDisabled(ctx: PetContext, disabled: boolean): void {
  for (const control of [ctx.elements.chatInput, ctx.elements.chatSend]) {
    if (control) (control as HTMLInputElement | HTMLButtonElement).disabled = disabled;
  }
}

// One animation frame, then a zero-delay timer: the thinking bubble is
// painted before the capture takes the screen.
function nextPaint(ctx: PetContext): Promise<void> {
  return new Promise((resolve) => {
    ctx.env.requestFrame(() => void ctx.env.setTimer(resolve, 0));
  });
}

function failureMessage(ctx: PetContext, error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : text(ctx, 'chatFailed');
}

function addMessage(ctx: PetContext, sessionId: string, status: ChatSession['status'], message: Omit<ChatMessage, 'createdAt'>, provider?: string) {
  updateChatSession(ctx, sessionId, (session) => {
    session.status = status;
    if (provider) session.provider = provider;
    // A pet question pending past the reply limit reads from the store as
    // already timed out, with the same text: the pet's own time-out is not
    // recorded twice.
    const last = session.messages.at(-1);
    if (message.role === 'error' && last?.role === 'error' && last.text === message.text) return;
    session.messages.push({ ...message, createdAt: Date.now() });
  });
}

function capture(ctx: PetContext) {
  const { state } = ctx;
  return captureChatScreenContext({
    invoke: (command, ...args) => ctx.env.bridge.invoke(command, ...args),
    timers: timers(ctx),
    saveRect: () => {
      const now = ctx.env.clock();
      const rect = { ...placeAt(state, now), width: palWidth(ctx), height: palHeight(ctx) };
      ctx.captureRect.offer(rect, now, { force: true });
      return rect;
    },
    setStatus: (status) => setChatStatus(ctx, status),
    screenshotText: text(ctx, 'currentWindowScreenshot'),
    timeoutText: text(ctx, 'screenshotTimeout'),
  });
}

interface AiChatReply {
  answer: string;
  provider: string;
}

function readReply(value: unknown): AiChatReply {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  return { answer: toText(record.answer), provider: typeof record.provider === 'string' ? record.provider : '' };
}

// The form's submit: one question (or command) from the composer.
export async function submitAiChat(ctx: PetContext, event?: Event): Promise<void> {
  event?.preventDefault();
  const { state, elements } = ctx;
  if (!state.aiChat.active) return;
  const input = elements.chatInput as HTMLInputElement | null;
  const question = (input?.value ?? '').trim();
  const attachments = state.aiChat.attachments as AttachmentRecord[];
  if (!question && attachments.length === 0) return;

  markUserInteraction(ctx);
  const slash = isSlashText(question);
  const command = slash ? parseChatCommand(question) : null;
  const attachmentImage = attachments.find((attachment) => attachment.dataUrl)?.dataUrl ?? null;
  const attachmentText = attachmentSummary(attachments);
  const takeScreenshot = !slash && ctx.config.privacy.allow_screen_capture && !attachmentImage;
  state.aiChat.turn += 1;
  const turn = state.aiChat.turn;

  setControlsDisabled(ctx, true);
  const session = createChatSession(ctx, { text: question, attachmentText });
  if (input) input.value = '';
  clearChatAttachments(ctx);
  showAiChatThinkingBubble(ctx);
  setAction(ctx, 'waiting');
  try {
    await nextPaint(ctx);
    let shot: CapturedScreenshot | null = null;
    if (takeScreenshot) {
      const outcome = await capture(ctx);
      state.aiChat.lastScreenContextError = outcome.error;
      shot = outcome.capture;
      if (!shot && question) {
        setChatStatus(ctx, CAPTURE_STATUS.sentWithout(outcome.error));
      } else if (!shot) {
        const message = screenContextFailureMessage(outcome.error, text(ctx, 'diagnostics'));
        addMessage(ctx, session.id, 'error', { role: 'error', text: message });
        showBubbleMessage(ctx, message, { placement: 'top', durationMs: CAPTURE_FAILURE_BUBBLE_MS, sessionId: session.id });
        setAction(ctx, 'fail');
        return;
      }
    }

    let reply: AiChatReply;
    if (command) {
      reply = { answer: await applyAiChatCommand(ctx, command), provider: state.aiChat.provider };
    } else {
      const message = requestTextWithAttachments({
        question,
        attachmentSummary: attachmentText,
        promptLine: screenContextPromptLine(shot),
        checkAttachmentsText: text(ctx, 'checkAttachments'),
        answerFromScreenshotText: text(ctx, 'answerFromScreenshot'),
      });
      const imageDataUrl = attachmentImage ?? (shot && !shot.path ? (shot.dataUrl ?? null) : null);
      const imagePath = shot?.path ?? null;
      waitingFor.set(ctx, state.aiChat.provider);
      // A question given up on is withdrawn, not left running: the shell
      // does not send it when it has not yet, and stops the agent at it.
      const requestId = `pet-${session.id}`;
      const withdrawing = {
        setTimer: (callback: () => void, ms: number) =>
          ctx.env.setTimer(() => {
            ctx.env.bridge
              .invoke('cancel_ai_chat', { requestId })
              .catch((error: unknown) => ctx.env.log.debug('Withdrawing the question failed:', error));
            callback();
          }, ms),
        clearTimer: ctx.env.clearTimer,
      };
      reply = readReply(
        await withTimeout(
          ctx.env.bridge.invoke('ask_ai_chat', { message, imageDataUrl, imagePath, requestId }),
          CHAT_REPLY_TIMEOUT_MS,
          text(ctx, 'replyTimeout'),
          withdrawing,
        ),
      );
    }

    if (reply.provider) state.aiChat.provider = reply.provider;
    const parts = extractAiAnswerParts(reply.answer || text(ctx, 'noResponse'));
    const detail = parts.detail || parts.summary || text(ctx, 'screenTutorLocated');
    const bubbleText = parts.summary || compactAnswerSummary(detail);
    addMessage(ctx, session.id, 'done', { role: 'assistant', text: detail }, state.aiChat.provider);

    let presented = false;
    if (parts.cues.length > 0 && shot) {
      try {
        presented = await presentScreenTutorCues(ctx, parts.cues, shot, bubbleText, { sessionId: session.id });
      } catch (error) {
        ctx.env.log.debug('Screen tutor skipped:', error);
      }
    }
    if (!presented) {
      const shown = bubbleText || detail;
      showBubbleMessage(ctx, shown, { placement: 'top', durationMs: bubbleDisplayDuration(shown), sessionId: session.id });
      setAction(ctx, 'wave');
    }
  } catch (error) {
    const message = failureMessage(ctx, error);
    addMessage(ctx, session.id, 'error', { role: 'error', text: message });
    const bubble = chatErrorBubbleMessage(message, {
      agentSetupBubble: text(ctx, 'agentSetupBubble'),
      chatFailed: text(ctx, 'chatFailed'),
    });
    showBubbleMessage(ctx, bubble, { placement: 'top', durationMs: bubbleDisplayDuration(bubble), sessionId: session.id });
    setAction(ctx, 'fail');
  } finally {
    // Only the newest submission gives the controls back.
    if (turn === state.aiChat.turn) {
      waitingFor.delete(ctx);
      setControlsDisabled(ctx, false);
      state.lastLayout = null;
      refreshChatSessionUi(ctx);
      void ctx.requestLayout({
        reason: 'chat-submit-complete',
        visibility: 'visible',
        priority: 'interactive',
        input: state.aiChat.active ? 'focus-chat' : 'preserve',
      });
      ctx.wake();
    }
  }
}

export function installAsking(ctx: PetContext): AskingFeature {
  return registerFeature(ctx, 'asking', {
    loadConfig: () => loadAiChatConfig(ctx),
    runtimeStatus: (payload) => handleAiRuntimeStatus(ctx, payload),
    submit: (event) => {
      submitAiChat(ctx, event).catch((error: unknown) => ctx.env.log.debug('Chat submit failed:', error));
    },
  });
}
