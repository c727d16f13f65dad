import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closePage, launchBrowser, openPage, type FakeAnswer, type PageUnderTest } from './support';

let browser: Browser;
let menu: PageUnderTest | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await closePage(menu);
  menu = undefined;
});

const BLOB = { id: 'blob', name: 'Blob', description: 'A test pal', path: '/data/avatars/blob/spritesheet.webp', built_in: false, version: 7 };

function config(patch: { language?: string; activeId?: string; size?: number; facing?: string; capture?: boolean } = {}) {
  return {
    avatar: { active_id: patch.activeId ?? 'dobu', size: patch.size ?? 0.8, base_facing: patch.facing ?? 'right' },
    preferences: { language: patch.language ?? 'en-US', appearance: 'dark' },
    privacy: { allow_screen_capture: patch.capture ?? true },
  };
}

async function openMenu(answers: Record<string, FakeAnswer> = {}, storage?: Record<string, string>) {
  menu = await openPage(browser, 'menu', {
    label: 'pal-menu',
    answers: { get_config: { value: config() }, list_avatars: { value: [] }, ...answers },
    storage,
  });
  await menu.waitForCalls('surface_window_ready');
  return menu;
}

const statusText = (page: PageUnderTest) => page.page.locator('[role="status"]').textContent();
const waitForStatus = (page: PageUnderTest, text: string) =>
  page.page.locator('[role="status"]', { hasText: text }).waitFor();
const sliderValue = (page: PageUnderTest, row: string) =>
  page.page.locator(`[data-slider-row="${row}"] [data-slider-value]`).textContent();
const showPanel = (page: PageUnderTest, id: string) => page.page.click(`[data-nav="${id}"]`);
// The window hidden or shown, as the page sees it.
const setHidden = (page: PageUnderTest, hidden: boolean) =>
  page.page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

// Presses a key on a slider `times` times in one go inside the page, so that a
// slow test driver can't space the steps past the save's debounce. Gives the
// commands the page had sent right after the last step.
async function pressOnSlider(page: PageUnderTest, row: string, key: string, times: number): Promise<string[]> {
  return page.page.evaluate(async ([selector, name, count]) => {
    const thumb = document.querySelector(selector) as HTMLElement;
    thumb.focus();
    for (let i = 0; i < count; i += 1) {
      thumb.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
      thumb.dispatchEvent(new KeyboardEvent('keyup', { key: name, bubbles: true, cancelable: true }));
      // React applies each step's new value before the next key reads it.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return (window as unknown as { __fake: { calls: { command: string }[] } }).__fake.calls.map((call) => call.command);
  }, [`[data-slider-row="${row}"] [role="slider"]`, key, times] as const);
}

describe('settings page frame', () => {
  it('shows the five sections, reports ready once it listens, and follows pal-config-changed', async () => {
    const page = await openMenu();
    expect(await page.page.title()).toBe('Mirevan Menu');
    expect(await page.page.getAttribute('main', 'aria-label')).toBe('Mirevan menu');
    expect(await page.page.$$eval('nav[aria-label="Menu sections"] button', (buttons) => buttons.map((b) => b.textContent))).toEqual([
      'Avatar›', 'Motion›', 'AI Chat›', 'Language›', 'Privacy›',
    ]);
    expect(await page.calls('surface_window_ready')).toEqual([{ command: 'surface_window_ready', args: { label: 'pal-menu' } }]);
    expect(await page.listenerCount('pal-config-changed')).toBeGreaterThan(0);
    await page.shot('menu-avatars-dark-en');

    await page.fire('pal-config-changed', config({ language: 'zh-CN' }));
    await page.page.getByText('设置').waitFor();
    expect(await page.page.textContent('[data-nav="pal"]')).toBe('形象›');
  });

  it('opens the panel another page asked for, by storage at start and by event or storage while open', async () => {
    const page = await openMenu({}, { 'mirevan.settings.openPanel': 'murro-chat' });
    expect(await page.page.isVisible('[data-panel="murro-chat"]')).toBe(true);
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.settings.openPanel'))).toBeNull();

    await page.fire('pal-open-settings-panel', 'privacy');
    await page.page.locator('[data-panel="privacy"]').waitFor();
    await page.fire('pal-open-settings-panel', 'nowhere');
    await page.page.waitForTimeout(100);
    expect(await page.page.isVisible('[data-panel="privacy"]')).toBe(true);

    // A storage change made by another window.
    await page.page.evaluate(() => {
      localStorage.setItem('mirevan.settings.openPanel', 'language');
      window.dispatchEvent(new StorageEvent('storage', { key: 'mirevan.settings.openPanel', newValue: 'language' }));
    });
    await page.page.locator('[data-panel="language"]').waitFor();
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.settings.openPanel'))).toBeNull();
  });

  it('leaves a value that is no panel in storage and shows the avatars', async () => {
    const page = await openMenu({}, { 'mirevan.settings.openPanel': 'settings' });
    expect(await page.page.isVisible('[data-panel="pal"]')).toBe(true);
    expect(await page.page.evaluate(() => localStorage.getItem('mirevan.settings.openPanel'))).toBe('settings');
  });

  it('switches the appearance, and shows an unreadable AI chat configuration as an error that stays', async () => {
    const page = await openMenu({
      get_ai_chat_config: { error: 'ai-chat-config.json is not valid JSON' },
      set_appearance: { value: { ...config(), preferences: { language: 'en-US', appearance: 'light' } } },
    });
    await waitForStatus(page, 'AI Chat settings are unavailable: ai-chat-config.json is not valid JSON');
    expect(await page.page.getAttribute('[role="status"]', 'data-status')).toBe('error');
    expect(await page.page.getAttribute('[data-theme-switch]', 'aria-label')).toBe('Switch to Light');
    await page.page.click('[data-theme-switch]');
    expect(await page.waitForCalls('set_appearance')).toEqual([{ command: 'set_appearance', args: { appearance: 'light' } }]);
    await waitForStatus(page, 'Appearance saved');
    expect(await page.page.getAttribute('html', 'data-appearance')).toBe('light');
    expect(await page.page.textContent('[data-theme-switch]')).toBe('☾');
  });
});

type PreviewRect = { x: number; y: number; width: number; height: number };
type Scene = { previews: { sheet: string; box: PreviewRect; radius: number; steps: number[] }[]; clip: PreviewRect; covers: PreviewRect[]; interval: number };

describe('settings avatar panel', () => {
  it('lists the built-ins and the installed avatars, with remove buttons only on installed ones', async () => {
    const page = await openMenu({
      list_avatars: { value: [BLOB, { ...BLOB, id: 'tiru', name: 'Fake Tiru' }, { id: 'nosheet', name: 'No sheet', path: ' ' }] },
    });
    await page.page.locator('[data-avatar="blob"]').waitFor();
    expect(await page.page.$$eval('[data-avatar]', (cards) => cards.map((card) => card.getAttribute('data-avatar')))).toEqual([
      'dobu', 'zekko', 'ruruka', 'tiru', 'blob',
    ]);
    expect(await page.page.$$eval('[data-remove-avatar]', (buttons) => buttons.map((b) => b.getAttribute('aria-label')))).toEqual(['Remove Blob']);
    expect(await page.page.textContent('[data-panel="pal"] h2 + span')).toBe('1 installed');
    expect(await page.page.getAttribute('[data-avatar="blob"]', 'title')).toBe('Blob\n\nA test pal');
    expect(await page.page.getAttribute('[data-avatar="dobu"]', 'data-active')).toBe('');
    expect(await sliderValue(page, 'size')).toBe('80%');
    const slider = page.page.locator('[data-slider-row="size"] [role="slider"]');
    expect([await slider.getAttribute('aria-valuemin'), await slider.getAttribute('aria-valuemax')]).toEqual(['20', '400']);
  });

  it('animates the previews from the detected frames, focused or not, and holds them while the window is hidden', async () => {
    // A shell that refuses to draw them: the page plays them itself.
    const page = await openMenu({ show_avatar_previews: { error: 'this window draws no avatar previews' } });
    const sprite = page.page.locator('[data-avatar="dobu"] [data-preview-sprite]');
    await page.page.waitForFunction(() => Number(document.querySelector('[data-avatar="dobu"] [data-preview-sprite]')?.getAttribute('data-frame-count')) > 1);
    // The engine plays the frames: the inline style never changes, the computed one does.
    const inline = await sprite.evaluate((el) => (el as HTMLElement).style.backgroundPosition);
    const frames = async () => {
      const seen = new Set<string>();
      for (let i = 0; i < 8 && seen.size < 2; i += 1) {
        seen.add(await sprite.evaluate((el) => getComputedStyle(el).backgroundPosition));
        await page.page.waitForTimeout(150);
      }
      return seen.size;
    };
    expect(await frames()).toBeGreaterThan(1);
    expect(await sprite.evaluate((el) => (el as HTMLElement).style.backgroundPosition)).toBe(inline);
    // In the background they go on moving.
    await page.page.evaluate(() => {
      Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => false });
      window.dispatchEvent(new Event('blur'));
    });
    expect(await frames()).toBeGreaterThan(1);
    const visibility = (hidden: boolean) => setHidden(page, hidden);
    await visibility(true);
    expect(await frames()).toBe(1);
    await visibility(false);
    expect(await frames()).toBeGreaterThan(1);
  });

  it('inside the shell, sends where each card\'s preview is and draws no sprite itself', async () => {
    const page = await openMenu({ list_avatars: { value: [BLOB] } });
    // The last scene sent once it passes `check`.
    const sceneWhere = async (what: string, check: (scene: Scene) => boolean): Promise<Scene> => {
      const deadline = Date.now() + 10_000;
      for (;;) {
        const last = (await page.calls('show_avatar_previews')).at(-1)?.args as { scene: Scene } | undefined;
        if (last && check(last.scene)) return last.scene;
        if (Date.now() > deadline) throw new Error(`no scene with ${what}: ${JSON.stringify(last)}`);
        await page.page.waitForTimeout(50);
      }
    };
    const measured = () =>
      page.page.evaluate(() => {
        const rect = (element: Element) => {
          const r = element.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        };
        return {
          boxes: [...document.querySelectorAll('[data-preview-sprite]')].map((sprite) => rect(sprite.parentElement!)),
          clip: rect(document.querySelector('[data-panel="pal"]')!),
          remove: rect(document.querySelector('[data-remove-avatar="blob"]')!),
        };
      });
    const drawnBy = () => page.page.$$eval('[data-preview-sprite]', (sprites) => sprites.map((sprite) => sprite.getAttribute('data-drawn-by')));
    const animations = () => page.page.$$eval('[data-preview-sprite]', (sprites) => sprites.flatMap((sprite) => sprite.getAnimations()).length);
    // Every card with its detected frames (a card still waiting shows one
    // frame).
    const allCards = (scene: Scene) => scene.previews.length === 5 && scene.previews.every((preview) => new Set(preview.steps).size > 1);

    let scene = await sceneWhere('every card', allCards);
    let layout = await measured();
    // The installed avatar's sheet cannot be read here: its card shows the
    // page's default sheet, as the page would.
    expect(scene.previews.map((preview) => preview.box)).toEqual(layout.boxes);
    expect(scene.previews.map((preview) => new URL(preview.sheet).pathname)).toEqual([
      '/assets/Dobu/spritesheet.webp', '/assets/Zekko/spritesheet.webp', '/assets/Ruruka/spritesheet.webp', '/assets/Tiru/spritesheet.webp',
      '/assets/spritesheet.webp',
    ]);
    expect(scene.previews.map((preview) => preview.radius)).toEqual([10, 10, 10, 10, 10]);
    expect(scene.clip).toEqual(layout.clip);
    // The remove button is left to the page, with a point around it.
    expect(scene.covers).toEqual([{ x: layout.remove.x - 1, y: layout.remove.y - 1, width: layout.remove.width + 2, height: layout.remove.height + 2 }]);
    // 8 columns at speed 1: 8/6 s over 8 steps.
    expect(scene.interval).toBeCloseTo(1000 / 6);
    await page.page.waitForFunction(() => document.querySelector('[data-avatar="dobu"] [data-preview-sprite]')?.getAttribute('data-drawn-by') === 'shell');
    expect(await drawnBy()).toEqual(['shell', 'shell', 'shell', 'shell', 'shell']);
    expect(await page.page.$$eval('[data-preview-sprite]', (sprites) => sprites.map((sprite) => (sprite as HTMLElement).style.backgroundImage))).toEqual(
      ['', '', '', '', ''],
    );
    expect(await animations()).toBe(0);

    // A smaller window, scrolled: the clip and the boxes follow.
    await page.page.setViewportSize({ width: 520, height: 300 });
    await page.page.evaluate(() => {
      document.querySelector('[data-panel="pal"]')!.scrollTop = 80;
    });
    await page.page.waitForTimeout(100);
    layout = await measured();
    scene = await sceneWhere('the scrolled boxes', (next) => next.clip.height === layout.clip.height && next.previews[0]?.box.y === layout.boxes[0].y);
    expect(scene.previews.map((preview) => preview.box)).toEqual(layout.boxes);

    // The removal dialog covers the window: the shell draws none, the page
    // shows each card's first frame meanwhile.
    await page.page.locator('[data-remove-avatar="blob"]').click();
    await page.page.locator('[data-remove-dialog]').waitFor();
    await sceneWhere('no card', (next) => next.previews.length === 0);
    expect(await drawnBy()).toEqual(['page', 'page', 'page', 'page', 'page']);
    expect(await animations()).toBe(0);
    await page.page.click('[data-confirm="cancel"]');
    scene = await sceneWhere('every card', allCards);
    expect(scene.previews.map((preview) => preview.box)).toEqual((await measured()).boxes);

    // Hidden, the same cards shown nowhere (the shell keeps their frames);
    // shown again, the same cards in the panel.
    await setHidden(page, true);
    scene = await sceneWhere('the cards shown nowhere', (next) => next.clip.width === 0 && next.clip.height === 0);
    expect(allCards(scene)).toBe(true);
    await setHidden(page, false);
    scene = await sceneWhere('every card', (next) => allCards(next) && next.clip.height === layout.clip.height);

    // A status pill over the panel is left to the page, with its shadow.
    await page.setAnswer('set_avatar_base_facing', { value: config({ facing: 'left' }) });
    await page.page.click('[data-segmented-row="facing"] [data-option="left"]');
    await page.page.locator('[role="status"]').waitFor();
    scene = await sceneWhere('the pill', (next) => next.covers.length === 2);
    const pill = await page.page.locator('[role="status"]').boundingBox();
    const cover = scene.covers[1];
    expect(cover.x).toBeLessThanOrEqual(pill!.x - 12);
    expect(cover.x + cover.width).toBeGreaterThanOrEqual(pill!.x + pill!.width + 12);
  });

  it('sends one size save 180 ms after the last slider step, and keeps the chosen size shown when it fails', async () => {
    const page = await openMenu({ set_avatar_size: { value: config({ size: 1 }) } });
    const sentAtOnce = await pressOnSlider(page, 'size', 'ArrowRight', 4);
    expect(sentAtOnce).not.toContain('set_avatar_size');
    expect(await sliderValue(page, 'size')).toBe('100%');
    expect(await page.waitForCalls('set_avatar_size')).toEqual([{ command: 'set_avatar_size', args: { size: 1 } }]);
    await page.page.waitForTimeout(300);
    expect(await page.calls('set_avatar_size')).toHaveLength(1);

    await page.setAnswer('set_avatar_size', { error: 'config.yaml is read-only' });
    await pressOnSlider(page, 'size', 'ArrowRight', 2);
    expect(await sliderValue(page, 'size')).toBe('110%');
    await waitForStatus(page, 'Could not save size: config.yaml is read-only');
    expect(await sliderValue(page, 'size')).toBe('110%');
  });

  it('installs a package and says so only once the new avatar is active', async () => {
    const page = await openMenu({
      upload_avatar: { value: BLOB },
      set_active_avatar: { value: config({ activeId: 'blob' }) },
    });
    await page.setAnswer('list_avatars', { value: [BLOB] });
    await page.page.setInputFiles('[data-avatar-file]', { name: 'blob.zip', mimeType: 'application/zip', buffer: Buffer.from([80, 75, 5, 6]) });
    await waitForStatus(page, 'Avatar installed');
    expect(await page.calls('upload_avatar')).toEqual([{ command: 'upload_avatar', args: { originalName: 'blob.zip', bytes: 'UEsFBg==' } }]);
    expect(await page.calls('set_active_avatar')).toEqual([{ command: 'set_active_avatar', args: { avatarId: 'blob' } }]);
    expect(await page.page.getAttribute('[data-avatar="blob"]', 'data-active')).toBe('');

    await page.setAnswer('set_active_avatar', { error: 'avatar not found' });
    await page.page.setInputFiles('[data-avatar-file]', { name: 'blob.zip', mimeType: 'application/zip', buffer: Buffer.from([1]) });
    await waitForStatus(page, 'Could not switch avatar: avatar not found');
    await page.page.waitForTimeout(300);
    expect(await statusText(page)).toBe('Could not switch avatar: avatar not found');
  });

  it('shows a refused package with its reason', async () => {
    const page = await openMenu({ upload_avatar: { error: '头像包缺少 pet.json' } });
    await page.page.setInputFiles('[data-avatar-file]', { name: 'bad.zip', mimeType: 'application/zip', buffer: Buffer.from([0]) });
    await waitForStatus(page, 'Could not upload avatar: 头像包缺少 pet.json');
    expect(await page.calls('set_active_avatar')).toEqual([]);
  });

  it('asks before removing: the first Escape closes only the dialog, the second hides the window', async () => {
    const page = await openMenu({ list_avatars: { value: [BLOB] }, remove_avatar: { value: config() } });
    await page.page.locator('[data-remove-avatar="blob"]').click();
    const dialog = page.page.locator('[data-remove-dialog]');
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('Remove Blob?');
    expect(await page.calls('set_active_avatar')).toEqual([]);
    await page.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.calls('hide_pal_menu')).toEqual([]);
    await page.page.keyboard.press('Escape');
    await page.waitForCalls('hide_pal_menu');

    await page.page.locator('[data-remove-avatar="blob"]').click();
    await page.setAnswer('list_avatars', { value: [] });
    await page.page.click('[data-confirm="delete"]');
    await waitForStatus(page, 'Avatar removed');
    expect(await page.calls('remove_avatar')).toEqual([{ command: 'remove_avatar', args: { avatarId: 'blob' } }]);
    await page.page.locator('[data-avatar="blob"]').waitFor({ state: 'detached' });
  });

  it('saves a new facing only, and shows it in words', async () => {
    const page = await openMenu({ set_avatar_base_facing: { value: config({ facing: 'left' }) } });
    await page.page.click('[data-segmented-row="facing"] [data-option="right"]');
    await page.page.click('[data-segmented-row="facing"] [data-option="left"]');
    await waitForStatus(page, 'Facing set to Left');
    expect(await page.calls('set_avatar_base_facing')).toEqual([{ command: 'set_avatar_base_facing', args: { baseFacing: 'left' } }]);
  });
});

describe('settings motion, language and privacy panels', () => {
  it('shows the motion sliders of the default configuration', async () => {
    const page = await openMenu();
    await showPanel(page, 'animation');
    const range = (row: string) =>
      page.page.$eval(`[data-slider-row="${row}"] [role="slider"]`, (el) => [el.getAttribute('aria-valuemin'), el.getAttribute('aria-valuemax'), el.getAttribute('aria-valuenow')]);
    expect(await range('speed')).toEqual(['10', '300', '100']);
    expect(await range('teleport')).toEqual(['100', '3000', '520']);
    expect(await sliderValue(page, 'teleport')).toBe('0.5s');
    expect(await sliderValue(page, 'liveliness')).toBe('Balanced');
    await pressOnSlider(page, 'liveliness', 'ArrowRight', 7);
    expect(await sliderValue(page, 'liveliness')).toBe('Lively');
    expect(await page.waitForCalls('set_liveliness')).toEqual([{ command: 'set_liveliness', args: { liveliness: 0.85 } }]);
  });

  it('switches the whole page to the chosen language before the command answers', async () => {
    const page = await openMenu({ set_language: { value: config({ language: 'zh-CN' }), delayMs: 400 } });
    await showPanel(page, 'language');
    await page.page.click('[data-option="zh-CN"]');
    await page.page.getByText('显示语言').waitFor();
    expect(await page.calls('set_language')).toEqual([{ command: 'set_language', args: { language: 'zh-CN' } }]);
    await waitForStatus(page, '语言已保存');
    await page.shot('menu-language-zh');
  });

  it('turns capture off, and shows the platform permission only while the panel is shown', async () => {
    const page = await openMenu({
      set_screen_capture_allowed: { value: config({ capture: false }) },
      get_screen_capture_permission_status: { value: { supported: true, granted: true } },
    });
    await page.page.waitForTimeout(300);
    expect(await page.calls('get_screen_capture_permission_status')).toEqual([]);
    await showPanel(page, 'privacy');
    const button = page.page.locator('[data-permission-button]');
    await button.waitFor();
    expect(await button.textContent()).toBe('allowed');
    expect(await button.isDisabled()).toBe(true);

    await page.page.click('[data-panel="privacy"] [role="switch"]');
    await waitForStatus(page, 'Off');
    expect(await page.page.textContent('[data-capture-state]')).toBe('Off');
    expect(await page.page.getAttribute('[data-panel="privacy"] [role="switch"]', 'aria-checked')).toBe('false');

    // Unsupported, or no such command yet: no permission row.
    await page.setAnswer('get_screen_capture_permission_status', { error: 'unknown command get_screen_capture_permission_status' });
    await page.page.locator('[data-permission]').waitFor({ state: 'detached', timeout: 4000 });
    await page.setAnswer('get_screen_capture_permission_status', { value: { supported: false, granted: false } });
    await page.page.waitForTimeout(1700);
    expect(await page.page.locator('[data-permission]').count()).toBe(0);

    await showPanel(page, 'pal');
    const reads = (await page.calls('get_screen_capture_permission_status')).length;
    await page.page.waitForTimeout(1700);
    expect((await page.calls('get_screen_capture_permission_status')).length).toBe(reads);
  });

  it('asks for a missing permission and reads it again', async () => {
    const page = await openMenu({
      get_screen_capture_permission_status: { value: { supported: true, granted: false } },
      request_screen_capture_permission: { value: { supported: true, granted: true } },
    });
    await showPanel(page, 'privacy');
    await page.page.locator('[data-permission="missing"]').waitFor();
    expect(await page.page.textContent('[data-permission]')).toContain('not granted');
    await page.page.click('[data-permission-button]');
    await page.page.locator('[data-permission="granted"]').waitFor();
  });
});

describe('settings AI chat panel', () => {
  const view = (provider: string, extra: Record<string, unknown> = {}) => ({
    provider,
    [provider]: { runtimeMode: 'external_binary', externalBinary: null, disableToolSkillCalls: true, status: 'not_configured', ...extra },
  });

  it('chooses a provider once and saves its path, requiring one only for Vantorix', async () => {
    const page = await openMenu({
      get_ai_chat_config: { value: view('vantorix') },
      set_ai_chat_config: { value: view('opencode', { status: 'ready' }) },
    });
    await showPanel(page, 'murro-chat');
    expect(await page.page.textContent('[data-murro-subtitle]')).toBe('Vantorix');
    await page.page.click('[data-murro-save]');
    await waitForStatus(page, 'Binary path is required');
    expect(await page.calls('set_ai_chat_config')).toEqual([]);

    await page.page.click('[data-option="vantorix"]');
    await page.page.click('[data-option="opencode"]');
    await waitForStatus(page, 'AI Chat provider set to opencode');
    expect(await page.page.textContent('[data-murro-subtitle]')).toBe('OpenCode / ready');
    await page.page.click('[data-murro-save]');
    await waitForStatus(page, 'opencode settings saved');
    expect((await page.calls('set_ai_chat_config')).map((call) => call.args)).toEqual([
      { patch: { provider: 'opencode' } },
      { patch: { provider: 'opencode', opencode: { runtimeMode: 'external_binary', externalBinary: '' } } },
    ]);
  });

  it('probes 350 ms after the last key and drops an answer that comes after a newer change', async () => {
    const page = await openMenu({
      get_ai_chat_config: { value: view('codex') },
      probe_ai_chat_provider: { value: { found: false, source: 'auto', resolvedPath: null, checked: ['PATH', '/usr/local/bin/codex'] } },
    });
    await showPanel(page, 'murro-chat');
    await page.page.locator('[data-detection="missing"]').waitFor();
    expect(await page.page.textContent('[data-detection-detail]')).toBe('Checked: PATH  ·  /usr/local/bin/codex');
    expect((await page.calls('probe_ai_chat_provider')).map((call) => call.args)).toEqual([{ provider: 'codex', customPath: null }]);

    // A slow answer for the first path, then a quick one for the second.
    await page.setAnswer('probe_ai_chat_provider', { value: { found: true, source: 'custom', resolvedPath: '/opt/old', checked: [] }, delayMs: 900 });
    await page.page.fill('[data-binary-path]', '/opt/old');
    await page.waitForCalls('probe_ai_chat_provider', 2);
    await page.setAnswer('probe_ai_chat_provider', { value: { found: true, source: 'custom', resolvedPath: '/opt/new/codex', checked: [] } });
    await page.page.fill('[data-binary-path]', '/opt/new/codex');
    expect(await page.page.textContent('[data-detection-head]')).toBe('Checking...');
    await page.page.locator('[data-detection="found"]').waitFor();
    expect(await page.page.textContent('[data-detection-head]')).toBe('✓ Detected · custom');
    await page.page.waitForTimeout(1000);
    expect(await page.page.textContent('[data-detection-detail]')).toBe('/opt/new/codex');
  });

  it('fills the path from the file dialog and switches the tool restriction', async () => {
    const page = await openMenu({
      get_ai_chat_config: { value: view('claude_code') },
      'plugin:dialog|open': { value: ['/home/me/bin/claude'] },
      set_ai_chat_config: { value: view('claude_code', { disableToolSkillCalls: false }) },
    });
    await showPanel(page, 'murro-chat');
    await page.page.click('[data-choose-binary]');
    await page.page.waitForFunction(() => (document.querySelector('[data-binary-path]') as HTMLInputElement).value === '/home/me/bin/claude');
    expect((await page.calls('plugin:dialog|open'))[0].args).toEqual({
      options: { title: 'Choose Claude Code Binary Path', multiple: false, directory: false },
    });
    await page.page.click('[data-panel="murro-chat"] [role="switch"]');
    await waitForStatus(page, 'Tool policy saved');
    expect((await page.calls('set_ai_chat_config'))[0].args).toEqual({
      patch: { provider: 'claude_code', claude_code: { disableToolSkillCalls: false } },
    });
    expect(await page.page.getAttribute('[data-panel="murro-chat"] [role="switch"]', 'aria-checked')).toBe('false');
    // Nothing is saved until Save.
    expect(await page.calls('set_ai_chat_config')).toHaveLength(1);
  });

  it('shows the stored settings each time it is shown: a provider chosen elsewhere, an unsaved path dropped with the close', async () => {
    const page = await openMenu({
      get_ai_chat_config: { value: view('vantorix') },
      'plugin:dialog|open': { value: ['/home/me/bin/claude'] },
    });
    await showPanel(page, 'murro-chat');
    const subtitle = () => page.page.textContent('[data-murro-subtitle]');
    const field = () => page.page.inputValue('[data-binary-path]');
    // The composer's provider command while the window is shown.
    await page.fire('pal-ai-chat-config-changed', view('claude_code'));
    await page.page.waitForFunction(() => document.querySelector('[data-murro-subtitle]')?.textContent?.startsWith('Claude Code'));
    await page.page.click('[data-choose-binary]');
    await page.page.waitForFunction(() => (document.querySelector('[data-binary-path]') as HTMLInputElement).value === '/home/me/bin/claude');

    // Closed without Save, then the provider changed elsewhere meanwhile.
    await page.setAnswer('get_ai_chat_config', { value: view('codex') });
    const visibility = (hidden: boolean) => setHidden(page, hidden);
    await visibility(true);
    await visibility(false);
    await page.page.waitForFunction(() => document.querySelector('[data-murro-subtitle]')?.textContent?.startsWith('Codex'));
    expect(await field()).toBe('');
    expect(await subtitle()).toMatch(/^Codex/);
    expect(await page.calls('set_ai_chat_config')).toEqual([]);
  });
});
