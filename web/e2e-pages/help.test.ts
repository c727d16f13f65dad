import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closePage, launchBrowser, openPage, type FakeAnswer, type OpenOptions, type PageUnderTest } from './support';

let browser: Browser;
let help: PageUnderTest | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await closePage(help);
  help = undefined;
});

const STEPS = ['welcome', 'move', 'runtime', 'chat', 'play', 'tray', 'done'];

async function openHelp(answers: Record<string, FakeAnswer> = {}, options: Partial<OpenOptions> = {}) {
  help = await openPage(browser, 'help', { label: 'mirevan-help', answers, viewport: { width: 460, height: 480 }, ...options });
  await help.waitForCalls('get_config');
  await help.page.locator('[data-guide-step="welcome"]').waitFor();
  await help.page.waitForFunction(
    () => (window as unknown as { __fake?: { listenerCount: (e: string) => number } }).__fake?.listenerCount('pal-guide-reset') !== 0,
  );
  return help;
}

const stepId = (page: PageUnderTest) => page.page.getAttribute('[data-guide-step]', 'data-guide-step');
const counter = (page: PageUnderTest) => page.page.textContent('[data-guide-counter]');

async function waitForStep(page: PageUnderTest, id: string) {
  await page.page.locator(`[data-guide-step="${id}"]`).waitFor();
  // Let the step change finish.
  await page.page.waitForTimeout(350);
}

// Web Animations in play in the page (the step change, a fade when still).
const runningAnimations = (page: PageUnderTest) =>
  page.page.evaluate(() => document.getAnimations().filter((animation) => animation.playState !== 'finished').length);

// The illustration's loops that play: the page timer gives each a layer of
// its own (will-change) for as long as it plays.
const playingLoops = (page: PageUnderTest) =>
  page.page.evaluate(() => [...document.querySelectorAll<HTMLElement>('[data-guide-step] *')].filter((element) => element.style.willChange !== '').length);

async function goTo(page: PageUnderTest, index: number) {
  await page.page.click(`button[aria-label="${index + 1}"]`);
  await waitForStep(page, STEPS[index]);
}

describe('quick-start guide page', () => {
  it('walks through the seven steps with the buttons and stops at both ends with the arrow keys', async () => {
    const page = await openHelp();
    expect(await page.page.title()).toBe('Mirevan Help');
    expect(await counter(page)).toBe('1 / 7');
    // Back is shown only from the second step on.
    expect(await page.page.getByRole('button', { name: 'Back' }).count()).toBe(0);
    await page.page.keyboard.press('ArrowLeft');
    await page.page.waitForTimeout(300);
    expect(await stepId(page)).toBe('welcome');
    await page.shot('help-0-welcome');

    for (let index = 1; index < STEPS.length; index += 1) {
      await page.page.getByRole('button', { name: 'Next' }).click();
      await waitForStep(page, STEPS[index]);
      expect(await counter(page)).toBe(`${index + 1} / 7`);
      await page.shot(`help-${index}-${STEPS[index]}`);
    }
    expect(await page.page.getByRole('button', { name: 'Get Started' }).count()).toBe(1);
    await page.page.keyboard.press('ArrowRight');
    await page.page.waitForTimeout(300);
    expect(await stepId(page)).toBe('done');
    await page.page.getByRole('button', { name: 'Back' }).click();
    await waitForStep(page, 'tray');
    expect(await page.calls('set_onboarding_help_done')).toEqual([]);
  });

  it('finishes with Get Started: records completion, drops the old flag, hides and starts over', async () => {
    const page = await openHelp();
    await page.page.evaluate(() => localStorage.setItem('mirevan.onboarding.v1', 'done'));
    await goTo(page, 6);
    await page.page.getByRole('button', { name: 'Get Started' }).click();
    await page.waitForCalls('hide_help_window');
    const commands = (await page.calls()).map((call) => call.command).filter((command) => command !== 'get_config');
    expect(commands).toEqual(['set_onboarding_help_done', 'hide_help_window']);
    expect((await page.calls('set_onboarding_help_done'))[0].args).toEqual({ helpDone: true });
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.onboarding.v1'))).toBeNull();
    await waitForStep(page, 'welcome');
  });

  it('finishes on Escape, on Skip and on the close button alike', async () => {
    const page = await openHelp();
    await goTo(page, 3);
    await page.page.keyboard.press('Escape');
    await waitForStep(page, 'welcome');
    await page.page.getByRole('button', { name: 'Skip' }).click();
    await page.page.getByRole('button', { name: 'Close' }).click();
    expect(await page.waitForCalls('hide_help_window', 3)).toHaveLength(3);
    expect(await page.calls('set_onboarding_help_done')).toHaveLength(3);
  });

  it('keeps the old flag when completion cannot be recorded, and still hides', async () => {
    const page = await openHelp({ set_onboarding_help_done: { error: 'config.yaml: read-only' } });
    await page.page.evaluate(() => localStorage.setItem('mirevan.onboarding.v1', 'done'));
    await goTo(page, 2);
    await page.page.keyboard.press('Escape');
    await page.waitForCalls('hide_help_window');
    await page.waitForDebug('Onboarding flag write skipped:');
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.onboarding.v1'))).toBe('done');
    await waitForStep(page, 'welcome');
  });

  it('starts over on pal-guide-reset', async () => {
    const page = await openHelp();
    await goTo(page, 4);
    await page.fire('pal-guide-reset');
    await waitForStep(page, 'welcome');
  });

  it('speaks the configured language over the web view language and switches at once on a change', async () => {
    const page = await openHelp({ get_config: { value: { preferences: { language: 'zh-CN' } } } }, { locale: 'en-US' });
    await page.page.getByText('新手引导').waitFor();
    await goTo(page, 4);
    expect(await page.page.textContent('[data-guide-description]')).toBe(
      '快速双击 Alt 键进入游戏模式：方向键移动、空格跳跃（可二段跳）、Shift 加速。长按 Alt 可切换不同小游戏。',
    );
    await page.shot('help-4-play-zh');
    await page.fire('pal-config-changed', { preferences: { language: 'en-US' } });
    await page.page.getByText('Play Mini-Games').waitFor();
    expect(await stepId(page)).toBe('play');
  });

  it('starts in Chinese when the web view prefers it and the configuration has not answered', async () => {
    const page = await openHelp({ get_config: { hang: true } }, { locale: 'zh-TW' });
    expect(await page.page.textContent('h1')).toBe('新手引导');
  });

  it('names the Command key on a Mac', async () => {
    const page = await openHelp({}, { platform: 'MacIntel' });
    await goTo(page, 4);
    const description = await page.page.textContent('[data-guide-description]');
    expect(description?.match(/Command（⌘）/g)).toHaveLength(2);
    expect(await page.page.locator('[data-guide-step="play"]').getByText('⌘', { exact: true }).count()).toBe(1);
  });

  it('opens the AI chat settings once on a double press and leaves the panel for the settings page', async () => {
    const page = await openHelp({ open_ai_chat_settings: { delayMs: 300 } });
    await goTo(page, 2);
    await page.page.locator('[data-guide-open-settings]').dblclick();
    await page.page.waitForTimeout(500);
    expect(await page.calls('open_ai_chat_settings')).toHaveLength(1);
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.settings.openPanel'))).toBe('murro-chat');
    expect(await stepId(page)).toBe('runtime');
    expect(await page.calls('hide_help_window')).toEqual([]);
  });

  it('speaks of executables on PATH in the runtime step, and scrolls its whole body', async () => {
    const page = await openHelp();
    await goTo(page, 2);
    const text = await page.page.textContent('body');
    expect(text).not.toMatch(/bundle|App 内置/i);
    expect(text).toContain('executable');
    // The body (text and the settings note) scrolls as one: its end, the
    // settings button, can be brought fully into view inside the window.
    const button = page.page.locator('[data-guide-open-settings]');
    await button.scrollIntoViewIfNeeded();
    const scrolled = await button.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const scroller = element.closest('.menu-scroll');
      return { inScroller: scroller !== null, bottom: box.bottom, height: window.innerHeight };
    });
    expect(scrolled.inScroller).toBe(true);
    expect(scrolled.bottom).toBeLessThanOrEqual(scrolled.height);
  });

  it('takes the panel note back when the AI chat settings cannot be opened', async () => {
    const page = await openHelp({ open_ai_chat_settings: { error: 'queue closed' } });
    await goTo(page, 2);
    await page.page.locator('[data-guide-open-settings]').click();
    await page.waitForDebug('AI Chat settings open skipped:');
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.settings.openPanel'))).toBeNull();
    expect(await page.page.locator('[data-guide-open-settings]').isEnabled()).toBe(true);
  });

  it('shows resting illustrations when the system asks for reduced motion', async () => {
    const page = await openHelp({}, { reducedMotion: 'reduce' });
    await goTo(page, 1);
    await page.shot('help-1-move-reduced');
    await page.page.waitForTimeout(500);
    expect(await page.page.getAttribute('[data-guide-step]', 'data-guide-motion')).toBe('still');
    expect(await runningAnimations(page)).toBe(0);
    expect(await playingLoops(page)).toBe(0);
    // Focus coming back does not start them either.
    await page.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    expect(await page.page.getAttribute('[data-guide-step]', 'data-guide-motion')).toBe('still');
    expect(page.errors).toEqual([]);
  });

  it('stops the illustrations while the window is in the background or hidden', async () => {
    const page = await openHelp();
    await goTo(page, 1);
    const motion = () => page.page.getAttribute('[data-guide-step]', 'data-guide-motion');
    expect(await motion()).toBe('moving');
    expect(await playingLoops(page)).toBeGreaterThan(0);

    await page.page.evaluate(() => {
      Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => false });
      window.dispatchEvent(new Event('blur'));
    });
    await page.page.waitForFunction(() => document.querySelector('[data-guide-motion="still"]') !== null);
    // Elements that fade in once when still take 0.3 s.
    await page.page.waitForTimeout(500);
    expect(await runningAnimations(page)).toBe(0);
    expect(await playingLoops(page)).toBe(0);

    await page.page.evaluate(() => {
      Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => true });
      window.dispatchEvent(new Event('focus'));
    });
    await page.page.waitForFunction(() => document.querySelector('[data-guide-motion="moving"]') !== null);

    await page.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.page.waitForFunction(() => document.querySelector('[data-guide-motion="still"]') !== null);
    expect(await playingLoops(page)).toBe(0);
    expect(page.errors).toEqual([]);
  });

  it('plays every illustration from the page timer without Web Animations, at most 8 changes a second, and rests', async () => {
    const page = await openHelp();
    for (const [index, id] of STEPS.entries()) {
      // Each step's loops play for about 3 s from its coming in: the first
      // step is left and reached again, so that its loops start over now.
      if (index === 0) await goTo(page, 1);
      await goTo(page, index);
      // The old illustration leaves before the new one enters, and the
      // last one's check mark pops in once.
      await page.page.waitForTimeout(600);
      expect(await playingLoops(page), id).toBeGreaterThan(0);
      // Nothing the engine would have to run at every display refresh.
      expect(await runningAnimations(page), id).toBe(0);
      // The box clips its content only while a step slides in or out.
      expect(await page.page.getAttribute('[data-guide-step]', 'data-guide-sliding'), id).toBeNull();
      // Over 1.5 s (the tray card holds its pose for its first second) the
      // poses change, all loops in the same timer tasks: one batch of style
      // changes per frame of 125 ms at most.
      const batches = await page.page.evaluate(
        () =>
          new Promise<number>((done) => {
            let count = 0;
            const observer = new MutationObserver(() => (count += 1));
            observer.observe(document.querySelector('[data-guide-step]')!, { attributes: true, attributeFilter: ['style'], subtree: true });
            setTimeout(() => {
              observer.disconnect();
              done(count);
            }, 1500);
          }),
      );
      expect(batches, id).toBeGreaterThan(0);
      expect(batches, id).toBeLessThanOrEqual(13);
    }
    // The last illustration's loop rests about 2 s after it started.
    await page.page.waitForFunction(() => ![...document.querySelectorAll<HTMLElement>('[data-guide-step] *')].some((element) => element.style.willChange !== ''), undefined, { timeout: 8000 });
    expect(page.errors).toEqual([]);
  }, 60_000);

  it('lets each step\'s illustration play for a few seconds after it comes in, then rest until the next step', async () => {
    const page = await openHelp();
    const loopsRest = () =>
      page.page.waitForFunction(() => ![...document.querySelectorAll<HTMLElement>('[data-guide-step] *')].some((element) => element.style.willChange !== ''), undefined, { timeout: 8000 });
    for (const [index, id] of STEPS.entries()) {
      if (index > 0) await goTo(page, index);
      const cameAt = Date.now();
      await page.page.waitForTimeout(600);
      expect(await playingLoops(page), id).toBeGreaterThan(0);
      await loopsRest();
      // The slowest (the provider row's glow, two cycles of 2 s) rests
      // about 4.5 s after the step changed.
      expect(Date.now() - cameAt, id).toBeLessThan(5200);
    }
    expect(page.errors).toEqual([]);
  }, 90_000);

  it('drags the window from its content but not from its buttons', async () => {
    const page = await openHelp();
    const box = (await page.page.locator('[data-guide-description]').boundingBox())!;
    await page.page.mouse.move(box.x + 10, box.y + 5);
    await page.page.mouse.down();
    await page.page.mouse.up();
    await page.page.getByRole('button', { name: 'Next' }).click();
    expect(await page.fakeState('drags')).toBe(1);
  });
});
