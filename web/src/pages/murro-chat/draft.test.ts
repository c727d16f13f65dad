import { describe, expect, it } from 'vitest';
import { fakeNativeInvoke } from '../../shared/bridgeTestSupport';
import { ChatWindowController } from './controller';
import { CHAT_DRAFT_KEY, keepChatDraft } from './draft';
import { mayReleasePage, keepPageWhile } from '../../shared/runtime/pageRelease';

function page(stored: Record<string, string> = {}, ask: () => Promise<unknown> = async () => ({ answer: 'ok' })) {
  const items = new Map(Object.entries(stored));
  const storage = {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
  const controller = new ChatWindowController({
    bridge: {
      invoke: fakeNativeInvoke(async (command) => (command === 'ask_ai_chat_stream' ? ask() : null)),
      listen: async () => () => {},
      emit: async () => {},
      convertFileSrc: (path) => path,
      hideOwnWindow: async () => {},
    },
    storage,
    ids: { now: () => 1, random: () => 0.5, randomUUID: () => 'id' },
    log: () => {},
    nextFrame: (callback) => callback(),
  });
  const stop = keepChatDraft(controller, storage, { keepPageWhile });
  return { controller, items, stop };
}

describe('the chat window across its page being released', () => {
  it('saves the draft as typed, puts it back in a page built again, and forgets it once sent', async () => {
    const first = page();
    first.controller.setInput('half a que');
    first.controller.setInput('half a question');
    expect(first.items.get(CHAT_DRAFT_KEY)).toBe('half a question');
    first.stop();

    const second = page(Object.fromEntries(first.items));
    expect(second.controller.getState().input).toBe('half a question');
    await second.controller.submit();
    expect(second.controller.getState().input).toBe('');
    expect(second.items.has(CHAT_DRAFT_KEY)).toBe(false);
    second.stop();
  });

  it('keeps the page while a question is being answered', async () => {
    let finish: (value: unknown) => void = () => {};
    const env = page({}, () => new Promise((done) => (finish = done)));
    expect(mayReleasePage()).toBe(true);
    env.controller.setInput('slow one');
    const running = env.controller.submit();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(mayReleasePage()).toBe(false);
    finish({ answer: 'done' });
    await running;
    expect(mayReleasePage()).toBe(true);
    env.stop();
  });
});
