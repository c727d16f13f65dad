import { describe, expect, it } from 'vitest';
import { sanitizeConfig } from '../../shared/config';
import { configStyleVariables, frameTable, layoutTable, maxRenderedAvatarScale, px, renderedAvatarScale } from './tables';
import { worldFromRect } from './world';

describe('the rendered avatar size', () => {
  const config = sanitizeConfig();
  const frame = frameTable(config);

  it.each([
    // world, configured size -> drawn scale
    // 1000 x 600: min((1000 - 48) / 192, (600 - 48) / 208) = min(4.958, 2.654)
    [worldFromRect(0, 0, 1000, 600), 4, 552 / 208],
    [worldFromRect(0, 0, 1000, 600), 2, 2],
    [worldFromRect(0, 0, 1280, 800), 0.8, 0.8],
    // Smaller than one cell plus padding: the available size never falls below one cell.
    [worldFromRect(0, 0, 100, 100), 4, 1],
    [worldFromRect(0, 0, 100, 100), 0.5, 0.5],
    // A huge screen: one window is at most 4096 points (4096 / 208 = 19.7), the size at most 4.
    [worldFromRect(0, 0, 20000, 20000), 4, 4],
  ])('on %j, size %s is drawn at %s', (world, size, scale) => {
    expect(renderedAvatarScale(sanitizeConfig({ avatar: { size } }), frame, world)).toBeCloseTo(scale, 6);
  });

  it('never goes below the configured minimum size', () => {
    const tiny = sanitizeConfig({ avatar: { min_size: 1.5, size: 2 } });
    expect(maxRenderedAvatarScale(tiny, frame, worldFromRect(0, 0, 100, 100))).toBe(1.5);
  });
});

describe('configuration tables and style variables', () => {
  it('scales the bubble by the sanitised bubble scale', () => {
    const config = sanitizeConfig({ layout: { bubble_scale: 'abc', bubble_text_size: 40 } });
    expect(layoutTable(config)).toMatchObject({ bubbleScale: 0.7, bubbleTextSize: 28 });
    expect(layoutTable(config).bubbleWidth).toBeCloseTo(236 * 0.7);
    const variables = configStyleVariables(config);
    expect(variables).toMatchObject({
      '--bubble-scale': '0.700',
      '--bubble-padding-y': '12.6px',
      '--bubble-font-size': '28px',
      '--bubble-progress-height': '2.1px',
      '--bubble-arrow-border-offset': '-9.1px',
      '--frame-width': '192px',
      '--teleport-duration': '520ms',
    });
  });

  it('keeps the progress bar at least 2 px high', () => {
    expect(configStyleVariables(sanitizeConfig({ layout: { bubble_scale: 0.5 } }))['--bubble-progress-height']).toBe('2px');
  });

  it.each([
    [153.60000000000002, '153.6px'],
    [-0.0001, '0px'],
    [12, '12px'],
  ])('writes %s as %s', (value, text) => {
    expect(px(value)).toBe(text);
  });
});
