import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closePage, launchBrowser, openPage, type PageUnderTest } from './support';

let browser: Browser;
let osd: PageUnderTest | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await closePage(osd);
  osd = undefined;
});

const SHOW = 'mirevan-screen-osd-show';

async function openOsd(
  options: { fakeClock?: boolean; answers?: Record<string, { error?: string }>; reducedMotion?: 'reduce' | 'no-preference' } = {},
) {
  osd = await openPage(browser, 'screen-osd', {
    label: 'screen-osd',
    viewport: { width: 1280, height: 800 },
    ...options,
  });
  await osd.waitForCalls('surface_window_ready');
  return osd;
}

interface MarkerView {
  n: string;
  left: number;
  top: number;
  label: string;
}

function markers(page: PageUnderTest): Promise<MarkerView[]> {
  return page.page.$$eval('[data-osd-marker]', (elements) =>
    elements.map((element) => {
      const box = element.getBoundingClientRect();
      return {
        n: element.querySelector('[data-osd-badge]')?.textContent ?? '',
        left: box.left,
        top: box.top,
        label: element.querySelector('[data-osd-label]')?.textContent ?? '',
      };
    }),
  );
}

const layerOpacity = (page: PageUnderTest) =>
  page.page.$eval('#root > div', (layer) => (layer as HTMLElement).style.opacity);

describe('screen OSD page', () => {
  it('spreads the ring round a marker endlessly, and holds it still when the system asks for reduced motion', async () => {
    const ringAnimation = async (reducedMotion: 'reduce' | 'no-preference') => {
      const page = await openOsd({ reducedMotion });
      await page.fire(SHOW, { points: [{ n: 1, x: 200, y: 200, label: 'File menu' }], originX: 0, originY: 0, durationMs: 8000 });
      await page.page.waitForSelector('.tavi-osd-ping', { state: 'attached' });
      const name = await page.page.$eval('.tavi-osd-ping', (ring) => getComputedStyle(ring).animationName);
      await closePage(page);
      osd = undefined;
      return name;
    };
    expect(await ringAnimation('no-preference')).toBe('tavi-osd-ping');
    expect(await ringAnimation('reduce')).toBe('none');
  });

  it('reports ready once its listener is in place and lets every click through from the start', async () => {
    const page = await openOsd();
    expect(await page.calls('surface_window_ready')).toEqual([{ command: 'surface_window_ready', args: { label: 'screen-osd' } }]);
    expect(await page.listenerCount(SHOW)).toBe(1);
    expect(await page.fakeState('shapes')).toContainEqual({ input: [], visible: [] });
    expect(await page.page.title()).toBe('Mirevan Screen OSD');
    expect(await markers(page)).toEqual([]);
  });

  it('draws the numbered markers at their points relative to the window origin', async () => {
    const page = await openOsd();
    await page.page.addStyleTag({ content: 'body { background: linear-gradient(135deg, #1b2b44, #3a2a4a); }' });
    await page.fire(SHOW, {
      points: [
        { n: 1, x: 1640, y: 200, label: 'File menu' },
        { n: 2, x: 2000, y: 420, label: 'Save <b>button</b>' },
        { n: 3, x: 1800, y: 650, label: '设置 · 一个相当长的标签，超出两百像素时应当用省略号截断显示' },
      ],
      originX: 1440,
      originY: 0,
      durationMs: 8000,
    });
    await page.page.waitForSelector('[data-osd-marker]', { state: 'attached' });
    expect(await markers(page)).toEqual([
      { n: '1', left: 200, top: 200, label: 'File menu' },
      { n: '2', left: 560, top: 420, label: 'Save <b>button</b>' },
      { n: '3', left: 360, top: 650, label: '设置 · 一个相当长的标签，超出两百像素时应当用省略号截断显示' },
    ]);
    // The labels stand on a solid ground: their text reads the same over
    // white and black windows.
    const grounds = await page.page.$$eval('[data-osd-label]', (labels) =>
      labels.map((label) => {
        const style = getComputedStyle(label);
        return { color: style.backgroundColor, image: style.backgroundImage.startsWith('linear-gradient') };
      }),
    );
    for (const ground of grounds) {
      expect(ground.image).toBe(true);
      expect(ground.color).toMatch(/^rgb\(\d+, \d+, \d+\)$/);
    }
    // Untrusted labels are text: no element came out of the markup.
    expect(await page.page.$$('[data-osd-label] b')).toHaveLength(0);
    // The long label is cut at 200 px.
    const widths = await page.page.$$eval('[data-osd-label]', (labels) => labels.map((label) => label.getBoundingClientRect().width));
    expect(widths[2]).toBeLessThanOrEqual(200);
    expect(await layerOpacity(page)).toBe('1');
    // The window's visible shape covers each marker: ring, badge and label.
    const shapes = await page.fakeState<{ input: unknown[]; visible: { x: number; y: number; width: number; height: number }[] }[]>('shapes');
    const last = shapes[shapes.length - 1];
    expect(last.input).toEqual([]);
    expect(last.visible).toContainEqual({ x: 200 - 59, y: 200 - 59, width: 118, height: 118 });
    expect(last.visible).toContainEqual({ x: 560 + 24, y: 420 - 48, width: 24, height: 24 });
    await page.page.waitForTimeout(400);
    await page.shot('screen-osd-three-markers');
  });

  it('cleans the payload again: numeric text, rounding, positions, blank labels, five at most', async () => {
    const page = await openOsd();
    await page.fire(SHOW, {
      points: [
        { x: '12', y: '30' },
        { n: 2.4, x: 100, y: 100, label: '   ' },
        { n: 2.5, x: 200, y: 100, label: null },
        { n: 0, x: 300, y: 100, label: '  padded  ' },
        { x: 'left', y: 100 },
        { n: 6, x: 400, y: 100 },
        { n: 1, x: 500, y: 100 },
      ],
      originX: 'not a number',
    });
    await page.page.waitForSelector('[data-osd-marker]', { state: 'attached' });
    expect(await markers(page)).toEqual([
      { n: '1', left: 12, top: 30, label: 'Here' },
      { n: '2', left: 100, top: 100, label: 'Here' },
      { n: '3', left: 200, top: 100, label: 'Here' },
      { n: '4', left: 300, top: 100, label: 'padded' },
      { n: '5', left: 400, top: 100, label: 'Here' },
    ]);
  });

  it('hides at once when a show carries no usable point', async () => {
    const page = await openOsd();
    await page.fire(SHOW, { points: [{ x: 'a', y: 1 }], durationMs: 5000 });
    await page.waitForCalls('hide_screen_osd');
    expect(await markers(page)).toEqual([]);
    expect(await layerOpacity(page)).toBe('0');
  });

  it('hides when the display time runs out, restarting the time on every show', async () => {
    const page = await openOsd({ fakeClock: true });
    const one = { points: [{ x: 10, y: 10 }], originX: 0, originY: 0, durationMs: 5000 };
    await page.fire(SHOW, one);
    await page.page.clock.runFor(1000);
    await page.fire(SHOW, { ...one, points: [{ x: 50, y: 60, label: 'second' }] });
    await page.page.clock.runFor(4990);
    expect(await page.calls('hide_screen_osd')).toEqual([]);
    await page.page.clock.runFor(20);
    await page.waitForCalls('hide_screen_osd');
    expect(await layerOpacity(page)).toBe('0');
    // The points stay so that the markers fade rather than vanish.
    expect((await markers(page)).map((marker) => marker.label)).toEqual(['second']);
    // The hidden layer is out of the accessibility tree.
    expect(await page.page.$eval('#root > div', (layer) => layer.getAttribute('aria-hidden'))).toBe('true');
  });

  it.each([
    ['a null display time counts as 0 and gives 800 ms', null, 800],
    ['a missing display time gives 2800 ms', undefined, 2800],
    ['a long display time is cut to 8000 ms', 60000, 8000],
  ])('%s', async (_case, durationMs, expected) => {
    const page = await openOsd({ fakeClock: true });
    await page.fire(SHOW, { points: [{ x: 10, y: 10 }], durationMs });
    await page.page.clock.runFor(expected - 10);
    expect(await page.calls('hide_screen_osd')).toEqual([]);
    await page.page.clock.runFor(20);
    await page.waitForCalls('hide_screen_osd');
  });

  it('only logs when the hide command fails', async () => {
    const page = await openOsd({ answers: { hide_screen_osd: { error: 'surface window manager lock poisoned' } } });
    await page.fire(SHOW, { points: [] });
    await page.waitForDebug('Screen OSD hide skipped:');
    expect(await page.calls('hide_screen_osd')).toHaveLength(1);
    expect(page.errors).toEqual([]);
  });

  it('stays empty outside the shell', async () => {
    osd = await openPage(browser, 'screen-osd', { label: 'screen-osd', withoutShell: true });
    await osd.page.waitForSelector('#root > div', { state: 'attached' });
    expect(await markers(osd)).toEqual([]);
    expect(osd.errors).toEqual([]);
  });
});
