// The chat window: one session of the list shared with the pet, a composer,
// the streamed answer and a status line. Every text from a session or an
// agent is rendered as text, never as markup.
//
// Rendering is split so that a streamed piece repaints only the streaming
// bubble: the message list is memoised on the session object, which the
// controller replaces only when the session itself changes.

import clsx from 'clsx';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useSyncExternalStore,
  type CSSProperties,
  type FormEvent,
  type KeyboardEvent,
} from 'react';
import type { ChatMessage, ChatSession } from '../../shared/chatSessions';
import {
  FRAME_MS,
  Loop,
  translate,
  useDecorativeMotion,
  useSuppressContextMenu,
  WindowChrome,
  type AppLanguage,
  type LoopSpec,
} from '../../shared/runtime';
import { providerDisplayName, streamBlocks, streamedDetail } from './chat';
import { selectedSession, type ChatWindowController, type ChatWindowState } from './controller';

export interface MurroChatPageProps {
  controller: ChatWindowController;
}

function useChatState<T>(controller: ChatWindowController, select: (state: ChatWindowState) => T): T {
  return useSyncExternalStore(controller.subscribe, () => select(controller.getState()));
}

interface BubbleLook {
  scale: number;
  textSize: number;
}

function bubbleStyle(look: BubbleLook, extra: CSSProperties = {}): CSSProperties {
  return {
    borderRadius: 8 * look.scale,
    padding: `${8 * look.scale}px ${12 * look.scale}px`,
    fontSize: look.textSize,
    lineHeight: 1.35,
    ...extra,
  };
}

const ROLE_CLASSES: Record<ChatMessage['role'], string> = {
  user: 'self-end bg-(--color-primary) text-[#0b1622]',
  assistant: 'self-start border border-(--color-line) bg-(--color-surface) text-(--color-ink)',
  error: 'self-start border border-[rgb(255_87_122/0.7)] bg-[rgb(255_87_122/0.16)] text-[rgb(255_190_202)]',
};

const BUBBLE_BASE = 'max-w-[92%] whitespace-pre-wrap break-words';

interface BubbleProps {
  role: ChatMessage['role'];
  text: string;
  imageSrc?: string | undefined;
  look: BubbleLook;
  imageAlt?: string;
}

function Bubble({ role, text, imageSrc, look, imageAlt }: BubbleProps) {
  return (
    <div className={clsx(BUBBLE_BASE, ROLE_CLASSES[role])} style={bubbleStyle(look)} data-role={role}>
      {imageSrc && <img src={imageSrc} alt={imageAlt ?? ''} className="mb-1.5 block max-h-28 max-w-full rounded-md" />}
      {text}
    </div>
  );
}

interface MessageListProps {
  session: ChatSession | undefined;
  language: AppLanguage;
  look: BubbleLook;
}

// The stored messages; repainted only when the session, the language or
// the bubble size changes.
const MessageList = memo(function MessageList({ session, language, look }: MessageListProps) {
  if (!session) return <Bubble role="assistant" text={translate(language, 'chat.askAnything')} look={look} />;
  const alt = translate(language, 'chat.screenshot');
  return (
    <>
      {session.messages.map((message, index) => (
        <Bubble
          key={`${message.createdAt}-${index}`}
          role={message.role}
          text={message.text}
          imageSrc={message.imageSrc}
          look={look}
          imageAlt={alt}
        />
      ))}
    </>
  );
});

// The thinking dots pulse one after the other, 120 ms apart: each lights
// up for one frame and dims again, on a cycle of 1.25 s. Loop shows them in
// its shared frames of 125 ms, so the stagger lands on 0, 125 and 250 ms and
// the three dots change on the same instants: four repaints a cycle (the
// first dot lights; each next one lights as the one before dims; the last
// dims). They stand still while the window is hidden or in the background,
// or when the system asks for reduced motion.
// A dot fades by its colour's alpha, not by `opacity`: painted without a
// compositor, each change of an element's opacity inside the message list
// made WebKit repaint most of the window (57 of its 94 thousand pixels, 6.7
// times a second, about 5 points of a core), where a colour change repaints
// the dot alone. What is left is a cost per change (WebKit's display link
// runs for about 0.4 s after each): the cycle is long enough that the link
// rests for half of it, which keeps every question's wait within about a
// point of the idle window.
const THINKING_DOT_STAGGER_MS = 120;
const THINKING_DOT_CYCLE_FRAMES = 10;
const dotColour = (percent: number) => ({ 'background-color': `color-mix(in srgb, currentColor ${percent}%, transparent)` });
export const THINKING_DOTS: LoopSpec[] = [0, 1, 2].map((index) => ({
  duration: THINKING_DOT_CYCLE_FRAMES * FRAME_MS,
  delay: index * THINKING_DOT_STAGGER_MS,
  endless: true,
  keyframes: [
    { ...dotColour(100), offset: 0 },
    { ...dotColour(100), offset: 1 / THINKING_DOT_CYCLE_FRAMES - 0.001 },
    { ...dotColour(30), offset: 1 / THINKING_DOT_CYCLE_FRAMES },
    { ...dotColour(30), offset: 1 },
  ],
}));

// One block of the streamed text; unchanged blocks are not rendered again.
const StreamBlock = memo(function StreamBlock({ text }: { text: string }) {
  return <span className="block">{text}</span>;
});

interface StreamBubbleProps {
  controller: ChatWindowController;
  language: AppLanguage;
  look: BubbleLook;
  onGrow: () => void;
}

// The answer while it streams in (markers never show, not even one still
// being written), or the thinking bubble before the first piece.
function StreamBubble({ controller, language, look, onGrow }: StreamBubbleProps) {
  const streamed = useChatState(controller, (state) => state.streamed);
  const busy = useChatState(controller, (state) => state.busy);
  const moving = useDecorativeMotion();
  const shown = useMemo(() => (streamed ? streamedDetail(streamed) : ''), [streamed]);
  const blocks = useMemo(() => streamBlocks(shown), [shown]);
  useLayoutEffect(onGrow, [streamed, onGrow]);
  if (shown) {
    return (
      <div className={clsx(BUBBLE_BASE, ROLE_CLASSES.assistant)} style={bubbleStyle(look)} data-streaming="">
        {blocks.map((block, index) => (
          <StreamBlock key={index} text={block} />
        ))}
      </div>
    );
  }
  if (!busy) return null;
  return (
    <div
      className={clsx(BUBBLE_BASE, ROLE_CLASSES.assistant, 'flex items-center gap-1.5')}
      style={bubbleStyle(look, { minWidth: 132 * look.scale })}
      data-thinking=""
    >
      <span>{translate(language, 'chat.thinking')}</span>
      {THINKING_DOTS.map((spec, index) => (
        <Loop key={index} spec={spec} moving={moving} decorative className="inline-block size-1.5 rounded-full bg-current" />
      ))}
    </div>
  );
}

interface ComposerProps {
  controller: ChatWindowController;
  language: AppLanguage;
}

function Composer({ controller, language }: ComposerProps) {
  const input = useChatState(controller, (state) => state.input);
  const busy = useChatState(controller, (state) => state.busy);
  const moving = useDecorativeMotion();
  const focusRequest = useChatState(controller, (state) => state.focusRequest);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (focusRequest > 0) inputRef.current?.focus();
  }, [focusRequest]);

  const handleSubmit = (event: FormEvent) => {
    event.preventDefault();
    void controller.submit();
  };
  const handleKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      controller.close();
    }
  };

  return (
    <form className="flex items-center gap-2 px-3 pt-2" onSubmit={handleSubmit}>
      <input
        ref={inputRef}
        className="h-9 min-w-0 flex-1 rounded-(--radius-field) border border-(--color-control-border) bg-(--color-control-bg) px-3 text-[13px] text-(--color-ink) outline-none placeholder:text-(--color-placeholder) focus:border-(--color-primary) disabled:opacity-60"
        type="text"
        value={input}
        placeholder={translate(language, 'chat.placeholder')}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        disabled={busy}
        onChange={(event) => controller.setInput(event.target.value)}
        onKeyDown={handleKeyDown}
        data-chat-input=""
      />
      <button
        type="submit"
        aria-label={translate(language, 'chat.send')}
        title={translate(language, 'chat.send')}
        className="h-9 shrink-0 cursor-pointer rounded-(--radius-button) bg-(--color-primary) px-3 text-[13px] font-black text-[#0b1622] disabled:cursor-default disabled:opacity-45"
        disabled={busy || input.trim() === ''}
        data-chat-send=""
      >
        {'->'}
      </button>
    </form>
  );
}

export function MurroChatPage({ controller }: MurroChatPageProps) {
  useSuppressContextMenu();
  const language = useChatState(controller, (state) => state.language);
  const provider = useChatState(controller, (state) => state.provider);
  const status = useChatState(controller, (state) => state.status);
  const session = useChatState(controller, selectedSession);
  const scale = useChatState(controller, (state) => state.bubbleScale);
  const textSize = useChatState(controller, (state) => state.bubbleTextSize);
  const look = useMemo(() => ({ scale, textSize }), [scale, textSize]);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void controller.start();
    const disconnect = controller.connect();
    const onStorage = (event: StorageEvent) => controller.handleStorage(event.key);
    const onVisibility = () => {
      if (document.visibilityState === 'visible') void controller.refreshAiChatConfig();
    };
    window.addEventListener('storage', onStorage);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      disconnect();
      window.removeEventListener('storage', onStorage);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [controller]);

  const scrollToEnd = useCallback(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, []);
  const messageCount = session?.messages.length ?? 0;
  useLayoutEffect(scrollToEnd, [messageCount, session?.id, scrollToEnd]);

  return (
    <WindowChrome
      kicker={translate(language, 'chat.kicker')}
      title={session ? session.title : providerDisplayName(provider)}
      subtitle={session ? undefined : translate(language, 'chat.selectHistory')}
      closeLabel={translate(language, 'chat.close')}
      onClose={controller.close}
      contentClassName="grid grid-rows-[minmax(0,1fr)_auto_auto] !overflow-hidden"
    >
      <div ref={listRef} className="menu-scroll flex min-h-0 flex-col gap-2 overflow-y-auto px-3 pt-3" data-chat-messages="">
        <MessageList session={session} language={language} look={look} />
        <StreamBubble controller={controller} language={language} look={look} onGrow={scrollToEnd} />
      </div>
      <Composer controller={controller} language={language} />
      <div
        className="truncate px-4 pt-1 pb-2 text-[11px] font-bold text-(--color-ink-muted)"
        role="status"
        aria-live="polite"
        data-chat-status=""
      >
        {status}
      </div>
    </WindowChrome>
  );
}
