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

const config = (language: string, skin: string, appearance = 'dark') => ({
  preferences: { language, appearance },
  play: { collectible_skin: skin },
});

async function openMenu(answers: Record<string, FakeAnswer> = {}, viewport = { width: 520, height: 430 }) {
  menu = await openPage(browser, 'play-menu', { label: 'play-menu', answers, viewport });
  await menu.waitForCalls('get_config');
  await menu.page.locator('[data-game="basketToss"]').waitFor();
  // Let the cards finish entering.
  await menu.page.waitForTimeout(500);
  return menu;
}

const skinTag = (page: PageUnderTest) =>
  page.page.$eval('[data-skin-tag]', (tag) => [tag.getAttribute('data-skin-tag'), tag.textContent]);
const coinRushIcon = (page: PageUnderTest) =>
  page.page.$eval('[data-game="coinRush"] [data-game-icon]', (icon) => (icon as HTMLElement).style.background);
const popover = (page: PageUnderTest) => page.page.locator('[data-skin-popover]');
// The placement is read from the popover's own position, not its box: the
// opening spring scales the box until it settles, which takes longer on a
// loaded machine.
const popoverPlacement = (page: PageUnderTest) =>
  popover(page).evaluate((el) => ({
    left: parseFloat((el as HTMLElement).style.left),
    top: parseFloat((el as HTMLElement).style.top),
  }));

async function rightClickCard(page: PageUnderTest, game: string, dx = 20, dy = 20) {
  const box = (await page.page.locator(`[data-game="${game}"]`).boundingBox())!;
  await page.page.mouse.click(box.x + dx, box.y + dy, { button: 'right' });
  return { x: box.x + dx, y: box.y + dy, box };
}

describe('play menu page', () => {
  it('shows the six games in order with the configured skin, and starts a game on a click', async () => {
    const page = await openMenu({ get_config: { value: config('en-US', 'coin') } });
    expect(await page.page.title()).toBe('Mirevan Play Games');
    expect(await page.page.$$eval('[data-game]', (cards) => cards.map((card) => card.getAttribute('data-game')))).toEqual([
      'raw', 'coinRush', 'mouseTease', 'rainning', 'bossDodge', 'basketToss',
    ]);
    expect(await page.page.textContent('[data-game="coinRush"]')).toContain('Platform Collect');
    expect(await skinTag(page)).toEqual(['coin', 'Coin']);
    await page.shot('play-menu-dark-en');

    await page.page.click('[data-game="bossDodge"]');
    expect(await page.waitForCalls('select_play_game')).toEqual([{ command: 'select_play_game', args: { gameId: 'bossDodge' } }]);
    // The page leaves hiding to the command.
    expect(await page.calls('hide_play_game_menu')).toEqual([]);
  });

  it('chooses a skin from the popover of the platform card and shows it once the configuration returns', async () => {
    const page = await openMenu({
      get_config: { value: config('en-US', 'coin') },
      set_play_collectible_skin: { value: config('en-US', 'bell') },
    });
    await rightClickCard(page, 'raw');
    await page.page.waitForTimeout(200);
    expect(await popover(page).count()).toBe(0);

    const { x, y } = await rightClickCard(page, 'coinRush');
    await popover(page).waitFor();
    const placed = await popoverPlacement(page);
    expect(Math.abs(placed.left - x)).toBeLessThanOrEqual(1);
    expect(Math.abs(placed.top - y)).toBeLessThanOrEqual(1);
    expect(await popover(page).getAttribute('role')).toBe('dialog');
    expect(await page.page.getAttribute('[data-skin="coin"]', 'aria-pressed')).toBe('true');
    await page.shot('play-menu-skin-popover');

    await page.page.click('[data-skin="bell"]');
    expect(await page.waitForCalls('set_play_collectible_skin')).toEqual([
      { command: 'set_play_collectible_skin', args: { collectibleSkin: 'bell' } },
    ]);
    await popover(page).waitFor({ state: 'detached' });
    expect(await skinTag(page)).toEqual(['bell', 'Bell']);
    expect(await coinRushIcon(page)).toContain('rgb(69, 255, 148)');
  });

  it('follows pal-config-changed for language, skin and appearance', async () => {
    const page = await openMenu({ get_config: { value: config('en-US', 'coin') } });
    await page.fire('pal-config-changed', config('zh-CN', 'SPARK', 'light'));
    await page.page.getByText('选择游戏').waitFor();
    expect(await skinTag(page)).toEqual(['spark', '火花']);
    expect(await coinRushIcon(page)).toContain('rgb(255, 79, 216)');
    expect(await page.page.getAttribute('html', 'data-appearance')).toBe('light');
    await page.page.waitForTimeout(300);
    await page.shot('play-menu-light-zh');
  });

  it('closes the popover on Escape first and hides the menu on the second Escape', async () => {
    const page = await openMenu();
    await rightClickCard(page, 'coinRush');
    await popover(page).waitFor();
    await page.page.keyboard.press('Escape');
    await popover(page).waitFor({ state: 'detached' });
    expect(await page.calls('hide_play_game_menu')).toEqual([]);
    await page.page.keyboard.press('Escape');
    await page.waitForCalls('hide_play_game_menu');
  });

  it('closes the popover on a press outside it without starting a game', async () => {
    const page = await openMenu();
    await rightClickCard(page, 'coinRush');
    await popover(page).waitFor();
    await page.page.mouse.click(30, 400);
    await popover(page).waitFor({ state: 'detached' });
    expect(await page.calls('select_play_game')).toEqual([]);
    expect(await page.calls('set_play_collectible_skin')).toEqual([]);
  });

  it('keeps the popover 168 px from the right and bottom edges of a small page', async () => {
    const page = await openMenu({}, { width: 380, height: 200 });
    const { box } = await rightClickCard(page, 'coinRush');
    await page.page.mouse.click(box.x + box.width - 4, box.y + box.height - 4, { button: 'right' });
    await popover(page).waitFor();
    expect(await popoverPlacement(page)).toEqual({ left: 380 - 168, top: 200 - 168 });
  });

  it('keeps the defaults and only logs when commands fail', async () => {
    const page = await openMenu({
      get_config: { error: 'config unreadable' },
      select_play_game: { error: 'play mode is off' },
      hide_play_game_menu: { error: 'queue closed' },
    });
    await page.waitForDebug('Play config unavailable:');
    expect(await skinTag(page)).toEqual(['coin', 'Coin']);
    await page.page.click('[data-game="raw"]');
    await page.waitForDebug('select_play_game failed:');
    await page.page.click('button[aria-label="Close"]');
    await page.waitForDebug('Play menu hide skipped:');
    expect(page.errors).toEqual([]);
  });
});
