import { describe, expect, it, vi } from 'vitest';
import type { PetMode } from '../state';
import { ShortcutController, permissionHintDue, playGameModeFrom, type ShortcutEffects } from './shortcuts';
import { CONTROL_PERMISSION_HINT } from './texts';
import { modeScene } from './testFixtures';

function shortcutScene(options: Parameters<typeof modeScene>[0] = {}) {
  const scene = modeScene({ cursor: { available: true, x: 600, y: 600 }, ...options });
  const fx = {
    clock: () => scene.clock.now,
    showBubble: vi.fn(),
    startPlayResetHold: vi.fn(),
    cancelPlayResetHold: vi.fn(),
    completePlayResetHold: vi.fn(),
    holdActive: vi.fn(() => false),
    showPlayGameMenu: vi.fn(),
    hidePlayGameMenu: vi.fn(),
    resetPlayInput: vi.fn(),
    resetPlayGameProgress: vi.fn(),
    requestLayout: vi.fn(),
    log: vi.fn(),
  } satisfies ShortcutEffects;
  return { ...scene, fx, shortcuts: new ShortcutController(scene.state, scene.modes, fx) };
}

describe('taps', () => {
  it.each<PetMode>(['free', 'standby', 'play'])('ignores both taps in %s during a teleport', async (mode) => {
    const scene = shortcutScene();
    scene.state.mode = mode;
    scene.state.teleport = { from: { x: 0, y: 0 }, to: { x: 9, y: 9 } };
    expect(await scene.shortcuts.handleControlDouble()).toBe('ignore');
    expect(scene.shortcuts.handlePlayToggle()).toBe('ignore');
    expect(scene.state.mode).toBe(mode);
    expect(scene.calls).toEqual([]);
  });

  it('Control toggles free and standby, each change only once its teleport ended', async () => {
    const scene = shortcutScene();
    expect(await scene.shortcuts.handleControlDouble()).toBe('enter-standby');
    expect(await scene.shortcuts.handleControlDouble()).toBe('ignore');
    scene.arrive();
    expect(await scene.shortcuts.handleControlDouble()).toBe('enter-free');
    scene.arrive();
    expect(scene.state.mode).toBe('free');
  });

  it('Control in play leaves play back to standby instead of entering it', async () => {
    const scene = shortcutScene();
    await scene.shortcuts.handleControlDouble();
    scene.arrive();
    expect(scene.shortcuts.handlePlayToggle()).toBe('enter-play');
    expect(await scene.shortcuts.handleControlDouble()).toBe('exit-play');
    expect(scene.state.mode).toBe('standby');
    expect(scene.state.teleport).toBeNull();
  });

  it('a play toggle while a Control change awaits is refused, leaving no mixed state', async () => {
    const scene = shortcutScene({ deferCursor: true });
    const control = scene.shortcuts.handleControlDouble();
    expect(scene.shortcuts.handlePlayToggle()).toBe('ignore');
    scene.answerCursor({ available: true, x: 500, y: 500 });
    await control;
    expect([scene.state.mode, scene.state.playGame.active, scene.state.playDesktopSnapshot]).toEqual(['standby', false, null]);
  });

  it('the play key state starts the hold in play and cancels it on release', () => {
    const scene = shortcutScene();
    scene.shortcuts.handlePlayOptionState(true);
    expect(scene.fx.startPlayResetHold).not.toHaveBeenCalled();
    scene.shortcuts.handlePlayToggle();
    scene.shortcuts.handlePlayOptionState(true);
    scene.shortcuts.handlePlayOptionState(false);
    expect(scene.fx.startPlayResetHold).toHaveBeenCalledTimes(1);
    expect(scene.fx.cancelPlayResetHold.mock.calls).toEqual([[false]]);
  });
});

describe('play game menu', () => {
  it.each([
    ['bossDodge', 'bossDodge'],
    ['chess', 'coinRush'],
    [null, 'coinRush'],
  ])('the id %j selects %s', (id, game) => {
    expect(playGameModeFrom(id)).toBe(game);
  });

  it('a game chosen outside play waits for the next play entry', () => {
    const scene = shortcutScene();
    scene.state.playGame.initialized = true;
    scene.shortcuts.selectPlayGameMode('rainning');
    expect([scene.state.playGame.mode, scene.state.playGame.initialized]).toEqual(['rainning', false]);
    expect(scene.fx.resetPlayGameProgress).not.toHaveBeenCalled();
  });

  it('a game chosen in play restarts it and closes the menu', () => {
    const scene = shortcutScene();
    scene.shortcuts.handlePlayToggle();
    scene.state.playGameMenuOpen = true;
    scene.shortcuts.selectPlayGameMode('raw');
    expect(scene.state.playGameMenuOpen).toBe(false);
    expect(scene.fx.cancelPlayResetHold).toHaveBeenCalledWith(true);
    expect(scene.fx.resetPlayGameProgress).toHaveBeenCalledWith({ forceAttachToStart: true });
    expect(scene.fx.requestLayout).toHaveBeenCalledWith(expect.objectContaining({ reason: 'play-game-switch', input: 'focus-play' }));
  });

  it('a surface failure closes the menu and cancels even a completed hold', () => {
    const scene = shortcutScene();
    scene.shortcuts.handlePlayGameMenuVisibility(true);
    scene.shortcuts.handleSurfaceError('show_play_game_menu: no display');
    expect(scene.state.playGameMenuOpen).toBe(false);
    expect(scene.fx.cancelPlayResetHold).toHaveBeenCalledWith(true);
  });
});

describe('permission hint', () => {
  it('shows the hint at most once per 12 s, the first at once', () => {
    const scene = shortcutScene();
    const report = (now: number, status: unknown) => {
      scene.clock.now = now;
      return scene.shortcuts.handleControlListenerStatus(status);
    };
    expect([report(50, 'permission-needed'), report(5000, 'permission-needed'), report(12_049, 'permission-needed'), report(12_050, 'ready'), report(12_050, 'permission-needed'), report(20_000, 'whatever')]).toEqual([
      true,
      false,
      false,
      false,
      true,
      false,
    ]);
    expect(scene.fx.showBubble).toHaveBeenCalledTimes(2);
    expect(scene.fx.showBubble).toHaveBeenCalledWith(CONTROL_PERMISSION_HINT, { placement: 'top', durationMs: 8500 });
    expect(scene.shortcuts.controlListenerStatus).toBe('whatever');
    expect(scene.state.lastControlPermissionHintAt).toBe(12_050);
  });

  it.each([
    [{ ready: true }, false, 'ready'],
    [{ ready: false }, true, 'permission-needed'],
    [null, true, 'permission-needed'],
  ])('the permission record %j shows a hint: %s', (record, shown, status) => {
    const scene = shortcutScene();
    expect(scene.shortcuts.handleControlPermissionSnapshot(record)).toBe(shown);
    expect(scene.shortcuts.controlListenerStatus).toBe(status);
  });

  it('names no macOS settings', () => {
    expect(CONTROL_PERMISSION_HINT).not.toMatch(/系统设置|隐私与安全性|辅助功能/u);
    expect(permissionHintDue(null, 0)).toBe(true);
  });
});
