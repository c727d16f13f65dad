import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closePage, launchBrowser, openPage, type FakeAnswer, type PageUnderTest } from './support';

let browser: Browser;
let about: PageUnderTest | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await closePage(about);
  about = undefined;
});

const ABOUT = { value: { name: 'Mirevan', version: '0.3.1', commit: '4deabccdc4ca715b0fcf5563e68de41553a99d5f' } };

// Keeps the text of the page's first render in window.__firstRender.
const RECORD_FIRST_RENDER = `new MutationObserver((changes, observer) => {
  const root = document.getElementById('root');
  if (!root || root.childElementCount === 0) return;
  window.__firstRender = root.innerText;
  observer.disconnect();
}).observe(document, { childList: true, subtree: true });`;

async function openAbout(answers: Record<string, FakeAnswer>, locale = 'en-US') {
  about = await openPage(browser, 'about', {
    label: 'mirevan-about',
    answers,
    locale,
    viewport: { width: 400, height: 270 },
    beforeLoad: RECORD_FIRST_RENDER,
  });
  await about.waitForCalls('get_app_about');
  return about;
}

// The two rows of the definition list, as label and value.
function rows(page: PageUnderTest) {
  return page.page.$$eval('dl > div', (items) =>
    items.map((item) => [item.querySelector('dt')!.textContent, item.querySelector('dd')!.textContent]),
  );
}

describe('about page', () => {
  it('shows the name, the version with a v in front and the commit', async () => {
    const page = await openAbout({ get_app_about: ABOUT });
    await page.page.getByText('v0.3.1').waitFor();
    expect(await page.page.title()).toBe('Mirevan About');
    expect(await page.page.textContent('[data-testid="about-name"]')).toBe('Mirevan');
    expect(await rows(page)).toEqual([
      ['Version', 'v0.3.1'],
      ['Commit', '4deabccdc4ca715b0fcf5563e68de41553a99d5f'],
    ]);
    await page.page.waitForTimeout(400);
    await page.shot('about-dark-en');
  });

  it('follows the configured language and appearance, also when they change', async () => {
    const config = { value: { preferences: { language: 'zh-CN', appearance: 'light' } } };
    const page = await openAbout({ get_app_about: ABOUT, get_config: config }, 'en-US');
    await page.page.getByText('关于').waitFor();
    expect(await rows(page)).toEqual([
      ['版本', 'v0.3.1'],
      ['Commit', '4deabccdc4ca715b0fcf5563e68de41553a99d5f'],
    ]);
    expect(await page.page.getAttribute('html', 'data-appearance')).toBe('light');
    expect(await page.page.getAttribute('button[aria-label="关闭"]', 'aria-label')).toBe('关闭');
    await page.page.waitForTimeout(400);
    await page.shot('about-light-zh');

    await page.fire('pal-config-changed', { preferences: { language: 'en-US', appearance: 'dark' } });
    await page.page.getByText('About', { exact: true }).waitFor();
    expect(await page.page.getAttribute('html', 'data-appearance')).toBe('dark');
    // A change without a language leaves the language alone.
    await page.fire('pal-config-changed', { avatar: {} });
    expect(await page.page.textContent('h1')).toBe('About');
  });

  // The window shows once the page has rendered: the version is in the first
  // render when the answer comes in time, and the page does not wait long
  // for one that is slow or never comes.
  it.each<[string, FakeAnswer, string]>([
    ['within the wait', { ...ABOUT, delayMs: 150 }, 'v0.3.1'],
    ['after the wait', { ...ABOUT, delayMs: 900 }, 'Unknown'],
    ['never', { hang: true }, 'Unknown'],
  ])('renders first with the answer that comes %s', async (_when, answer, firstVersion) => {
    const page = await openAbout({ get_app_about: answer });
    await page.page.waitForFunction(() => typeof (window as unknown as { __firstRender?: string }).__firstRender === 'string');
    const first = await page.page.evaluate(() => (window as unknown as { __firstRender: string }).__firstRender);
    expect(first).toContain(firstVersion);
    if (firstVersion === 'v0.3.1') expect(first).not.toContain('Unknown');
    if (!answer.hang) await page.page.getByText('v0.3.1').waitFor();
  });

  it('keeps its start values when the about info cannot be read', async () => {
    const page = await openAbout({ get_app_about: { error: 'no about' }, get_config: { value: { preferences: { language: 'zh-CN' } } } });
    await page.page.getByText('关于').waitFor();
    await page.waitForDebug('About info fetch skipped:');
    expect(await page.page.textContent('[data-testid="about-name"]')).toBe('Mirevan');
    expect(await rows(page)).toEqual([
      ['版本', '未知'],
      ['Commit', '未知'],
    ]);
  });

  it('shows an empty version as unknown, without a v, and a commit of "unknown" as it is', async () => {
    const page = await openAbout({ get_app_about: { value: { name: '', version: ' ', commit: 'unknown' } } });
    await page.page.getByText('unknown', { exact: true }).waitFor();
    expect(await rows(page)).toEqual([
      ['Version', 'Unknown'],
      ['Commit', 'unknown'],
    ]);
  });

  it('hides through the command on the close button and on Escape', async () => {
    const page = await openAbout({ get_app_about: ABOUT });
    await page.page.click('button[aria-label="Close"]');
    await page.page.keyboard.press('Escape');
    expect(await page.waitForCalls('hide_about_window', 2)).toHaveLength(2);
    expect(await page.fakeState('windowHides')).toBe(0);
  });

  it('falls back to the window handle when the hide command fails, and only logs when that fails too', async () => {
    const page = await openAbout({ get_app_about: ABOUT, hide_about_window: { error: 'queue closed' } });
    await page.page.keyboard.press('Escape');
    await page.waitForDebug('About hide command skipped:');
    await page.page.waitForFunction(() => (window as unknown as { __fake: { windowHides: number } }).__fake.windowHides === 1);

    await page.setAnswer('window.hide', { error: 'not allowed' });
    await page.page.keyboard.press('Escape');
    await page.waitForDebug('About window hide skipped:');
    expect(page.errors).toEqual([]);
  });

  it('drags the window from its content and keeps the context menu off', async () => {
    const page = await openAbout({ get_app_about: ABOUT });
    await page.page.getByText('v0.3.1').waitFor();
    const box = (await page.page.locator('dl').boundingBox())!;
    await page.page.mouse.move(box.x + 20, box.y + 10);
    await page.page.mouse.down();
    await page.page.mouse.up();
    expect(await page.fakeState('drags')).toBe(1);
    const prevented = await page.page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('dl')!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
  });
});
