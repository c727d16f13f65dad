import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closePage, launchBrowser, openPage, type FakeAnswer, type PageUnderTest } from './support';

let browser: Browser;
let chat: PageUnderTest | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await closePage(chat);
  chat = undefined;
});

const PET_RECT = JSON.stringify({ x: 100, y: 500, width: 120, height: 120 });
const CAPTURE = {
  dataUrl: 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==',
  width: 640,
  height: 480,
  appName: 'Editor',
  title: 'notes',
  screenRect: { x: 0, y: 0, width: 640, height: 480 },
};

async function openChat(answers: Record<string, FakeAnswer>, storage: Record<string, string> = {}, locale = 'en-US') {
  chat = await openPage(browser, 'murro-chat', {
    label: 'murro-chat',
    answers: { get_ai_chat_config: { value: { provider: 'opencode' } }, ...answers },
    storage,
    locale,
    viewport: { width: 360, height: 420 },
  });
  await chat.waitForCalls('surface_window_ready');
  return chat;
}

function token(page: PageUnderTest, payload: Record<string, unknown>) {
  return page.fire('ai-chat-token', payload);
}

async function requestId(page: PageUnderTest): Promise<string> {
  const [call] = await page.waitForCalls('ask_ai_chat_stream');
  return call!.args.requestId as string;
}

const streamed = (page: PageUnderTest) => page.page.textContent('[data-streaming]');
const status = (page: PageUnderTest) => page.page.textContent('[data-chat-status]');

describe('chat window page', () => {
  it('streams a question in piece by piece and keeps the answer in the session', async () => {
    const page = await openChat(
      {
        capture_context_window: { value: CAPTURE },
        ask_ai_chat_stream: { value: { provider: 'opencode', answer: 'Click Save.\n[[mirevan_summary:{"text":"Save"}]]' }, delayMs: 2500 },
      },
      { 'mirevan.chat.contextRect.v1': PET_RECT },
    );
    expect(await page.page.title()).toBe('Mirevan Murro Chat');
    await page.page.getByText('OpenCode ready').waitFor();
    expect(await page.page.textContent('h1')).toBe('OpenCode');
    await page.page.getByText('Pick a chat from history to preview or continue.').waitFor();

    await page.page.fill('[data-chat-input]', 'How do I save?');
    await page.page.press('[data-chat-input]', 'Enter');
    const id = await requestId(page);
    await page.page.locator('[data-thinking]').waitFor();
    expect(await status(page)).toBe('OpenCode thinking');
    // The dots light in turn, on the page's shared frames of 125 ms (the
    // page's frame timer writes their colour, with no layer of their own, so
    // a step repaints the dot alone), only while the window has the focus.
    // A dot waiting for its turn keeps its own colour; within a cycle all
    // three have been written.
    const threeDotsPlaying = () =>
      page.page.waitForFunction(
        () =>
          [...document.querySelectorAll<HTMLElement>('[data-thinking] span[aria-hidden]')].filter(
            (dot) => dot.style.backgroundColor !== '' && dot.style.willChange === '',
          ).length === 3,
        undefined,
        { timeout: 3000 },
      );
    await threeDotsPlaying();
    await page.page.waitForFunction(() => new Set([...document.querySelectorAll<HTMLElement>('[data-thinking] span[aria-hidden]')].map((dot) => dot.style.backgroundColor)).size > 1);
    await page.page.evaluate(() => {
      Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => false });
      window.dispatchEvent(new Event('blur'));
    });
    await page.page.waitForFunction(() => [...document.querySelectorAll<HTMLElement>('[data-thinking] span[aria-hidden]')].every((dot) => dot.style.backgroundColor === '' && dot.style.willChange === ''));
    await page.page.evaluate(() => {
      Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => true });
      window.dispatchEvent(new Event('focus'));
    });
    await page.page.waitForFunction(() => document.querySelectorAll('[data-thinking] span[aria-hidden]').length === 3);
    await threeDotsPlaying();
    expect(await page.page.isDisabled('[data-chat-input]')).toBe(true);
    // The session is made and shown with the screenshot above the question.
    expect(await page.page.textContent('h1')).toBe('How do I save?');
    expect(await page.page.getAttribute('[data-role="user"] img', 'src')).toBe(CAPTURE.dataUrl);

    await token(page, { requestId: id, provider: 'opencode', begin: true, delta: '', done: false });
    await token(page, { requestId: id, delta: 'Click ' });
    await page.page.waitForFunction(() => document.querySelector('[data-streaming]')?.textContent === 'Click');
    await token(page, { requestId: 'another-window', delta: 'NOT MINE ' });
    await token(page, { requestId: id, delta: 'Save.\n[[mirevan_summ' });
    await page.page.waitForFunction(() => document.querySelector('[data-streaming]')?.textContent === 'Click Save.');
    expect(await streamed(page)).not.toContain('NOT MINE');

    await page.page.locator('[data-role="assistant"]', { hasText: 'Click Save.' }).waitFor();
    expect(await page.page.locator('[data-streaming]').count()).toBe(0);
    expect(await status(page)).toBe('OpenCode ready');
    const stored = await page.page.evaluate(() => JSON.parse(localStorage.getItem('mirevan.chat.sessions.v1')!));
    expect(stored[0].messages.map((m: { role: string }) => m.role)).toEqual(['user', 'assistant']);
    expect(await page.page.evaluate(() => document.activeElement?.hasAttribute('data-chat-input'))).toBe(true);
    await page.shot('murro-chat-answer');
  });

  it('shows answers and errors as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__hit=1"><b>bold</b>';
    const page = await openChat({
      get_config: { value: { privacy: { allow_screen_capture: false } } },
      ask_ai_chat_stream: { error: `AI Agent setup problem ${markup}` },
    });
    await page.page.fill('[data-chat-input]', markup);
    await page.page.press('[data-chat-input]', 'Enter');
    await page.page.locator('[data-role="error"]').waitFor();
    expect(await page.page.textContent('[data-role="user"]')).toBe(markup);
    expect(await page.page.textContent('[data-role="error"]')).toBe(`AI Agent setup problem ${markup}`);
    expect(await page.page.locator('[data-chat-messages] b, [data-chat-messages] img').count()).toBe(0);
    expect(await page.page.evaluate(() => (window as { __hit?: number }).__hit)).toBeUndefined();
    expect(await status(page)).toBe('OpenCode needs setup. Open Help > Configure AI Runtime.');
    expect(await page.calls('capture_context_window')).toEqual([]);
  });

  it('streams 100 KB in 2,000 pieces without touching the history', async () => {
    const history = Array.from({ length: 120 }, (_, index) => ({
      role: index % 2 ? 'assistant' : 'user',
      text: `message ${index} `.repeat(20),
      createdAt: index,
    }));
    const session = { id: 's1', title: 'Long', provider: 'opencode', status: 'done', createdAt: 1, updatedAt: 2, messages: history };
    const page = await openChat(
      {
        get_config: { value: { privacy: { allow_screen_capture: false } } },
        ask_ai_chat_stream: { hang: true },
      },
      { 'mirevan.chat.sessions.v1': JSON.stringify([session]), 'mirevan.chat.selectedSessionId': 's1' },
    );
    await page.page.getByText('Long').waitFor();
    await page.page.fill('[data-chat-input]', 'a long one please');
    await page.page.press('[data-chat-input]', 'Enter');
    const id = await requestId(page);
    await page.page.locator('[data-role="user"]', { hasText: 'a long one please' }).waitFor();

    // Watches the stored messages' bubbles while the pieces arrive: none may
    // be replaced or changed. The pieces come in bursts, as a fast agent
    // sends them, with the page free to paint in between.
    const result = await page.page.evaluate(async (requestIdValue) => {
      const list = document.querySelector('[data-chat-messages]')!;
      const bubbles = new Set(list.querySelectorAll('[data-role]'));
      let historyChanges = 0;
      const observer = new MutationObserver((records) => {
        for (const record of records) {
          const node = record.target instanceof Element ? record.target : record.target.parentElement;
          if (record.type === 'childList') {
            for (const removed of record.removedNodes) if (bubbles.has(removed as Element)) historyChanges += 1;
          }
          if (node?.closest('[data-role]')) historyChanges += 1;
        }
      });
      observer.observe(list, { childList: true, subtree: true, characterData: true });
      const fire = (window as unknown as { __fake: { fire: (e: string, p: unknown) => void } }).__fake.fire;
      const piece = 'x'.repeat(49) + '\n';
      for (let burst = 0; burst < 100; burst += 1) {
        for (let index = 0; index < 20; index += 1) fire('ai-chat-token', { requestId: requestIdValue, delta: piece });
        await new Promise((done) => setTimeout(done, 0));
      }
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      observer.disconnect();
      return {
        historyChanges,
        shownLength: document.querySelector('[data-streaming]')?.textContent?.length ?? 0,
        bubbleCount: list.querySelectorAll('[data-role]').length,
      };
    }, id);
    expect(result.historyChanges).toBe(0);
    // 2,000 pieces of 50 characters, the last line break trimmed.
    expect(result.shownLength).toBe(100_000 - 1);
    expect(result.bubbleCount).toBe(121);
  });

  it('speaks Chinese from the configuration and closes with Escape', async () => {
    const page = await openChat({ get_config: { value: { preferences: { language: 'zh-CN' } } } }, {}, 'en-US');
    await page.page.getByText('OpenCode 就绪').waitFor();
    expect(await page.page.getAttribute('[data-chat-input]', 'placeholder')).toBe('问问我吧...');
    expect(await page.page.textContent('[data-role="assistant"]')).toBe('想聊什么都可以。');
    expect(await page.page.getAttribute('[data-chat-send]', 'aria-label')).toBe('发送');
    expect(await page.page.isDisabled('[data-chat-send]')).toBe(true);
    await page.page.press('[data-chat-input]', 'Escape');
    await page.waitForCalls('hide_murro_chat_surface');
  });
});
