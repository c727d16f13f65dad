// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { applyConfig } from './config';
import { applySpriteFrameData } from './spriteSheets';
import { createPetPage } from './testSupport';

const rootStyle = (name: string) => document.documentElement.style.getPropertyValue(name);

describe('applying a configuration', () => {
  it.each([
    // incoming configuration -> what the page uses
    [undefined, { size: 0.8, frame: { width: 192, height: 208, columns: 8, rows: 9 }, bubbleWidth: 165.2 }],
    ['nonsense', { size: 0.8, frame: { width: 192, height: 208, columns: 8, rows: 9 }, bubbleWidth: 165.2 }],
    [{ avatar: { size: 9 }, frame: { columns: 0.5, width: -1 } }, { size: 4, frame: { width: 192, height: 208, columns: 1, rows: 9 }, bubbleWidth: 165.2 }],
    [{ layout: { bubble_scale: null, bubble_width: 200 } }, { size: 0.8, frame: { width: 192, height: 208, columns: 8, rows: 9 }, bubbleWidth: 100 }],
  ])('sanitises %j before using it', (incoming, expected) => {
    const page = createPetPage();
    applyConfig(page.ctx, incoming);
    expect(page.ctx.config.avatar.size).toBe(expected.size);
    expect(page.ctx.frame).toEqual(expected.frame);
    expect(page.ctx.layout.bubbleWidth).toBeCloseTo(expected.bubbleWidth);
  });

  it('writes the cell, bubble and teleport variables and the bubble size', () => {
    const page = createPetPage();
    applyConfig(page.ctx, { layout: { bubble_scale: 1, bubble_text_size: 14 }, animation: { teleport_ms: 900 } });
    expect(rootStyle('--frame-width')).toBe('192px');
    expect(rootStyle('--bubble-scale')).toBe('1.000');
    expect(rootStyle('--bubble-font-size')).toBe('14px');
    expect(rootStyle('--teleport-duration')).toBe('900ms');
    expect(page.ctx.elements.bubble?.style.width).toBe('236px');
    expect(page.ctx.elements.bubble?.style.minHeight).toBe('88px');
  });

  it('leaves the bubble size to the open composer', () => {
    const page = createPetPage();
    page.ctx.state.aiChat.active = true;
    page.ctx.elements.bubble!.style.width = '210px';
    applyConfig(page.ctx, { layout: { bubble_scale: 1.5 } });
    expect(page.ctx.elements.bubble?.style.width).toBe('210px');
  });

  it.each([
    // base facing before -> after, pet facing before -> after
    ['right', 'left', 1, -1],
    ['right', 'left', -1, -1],
    ['left', 'right', -1, 1],
    ['left', 'left', 1, 1],
  ])('turning the base facing from %s to %s turns a pet facing %s to %s', (from, to, before, after) => {
    const page = createPetPage();
    applyConfig(page.ctx, { avatar: { base_facing: from } });
    page.ctx.state.facing = before;
    applyConfig(page.ctx, { avatar: { base_facing: to } });
    expect(page.ctx.state.facing).toBe(after);
  });

  it.each([
    ['', 'ruruka'],
    [null, 'ruruka'],
    ['tiru', 'tiru'],
  ])('takes the active avatar id %j as %s unless told to keep it', (id, active) => {
    const page = createPetPage();
    applyConfig(page.ctx, { avatar: { active_id: id } });
    expect(page.ctx.state.activeAvatarId).toBe(active);
    applyConfig(page.ctx, { avatar: { active_id: 'zekko' } }, { keepActiveAvatar: true });
    expect(page.ctx.state.activeAvatarId).toBe(active);
  });

  it('resets the detected frames to the first cell when the frame grid changes', () => {
    const page = createPetPage();
    applySpriteFrameData(page.ctx, {
      columns: 8,
      rows: 9,
      footOffsetY: 4,
      footOffsetsByRow: new Array(9).fill(4),
      framesByRow: Array.from({ length: 9 }, () => [0, 1, 2]),
    });
    applyConfig(page.ctx, { avatar: { size: 1 } });
    expect(page.ctx.sheet.framesByRow[3]).toEqual([0, 1, 2]);
    applyConfig(page.ctx, { frame: { columns: 6 } });
    expect(page.ctx.sheet.framesByRow[0]).toEqual([0]);
    expect(page.ctx.sheet.framesByRow[3]).toEqual([]);
    expect(page.ctx.sheet.footOffsetY).toBe(0);
  });
});
