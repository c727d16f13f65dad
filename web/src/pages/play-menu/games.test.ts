import { describe, expect, it } from 'vitest';
import { gameColors, PLAY_GAMES, popoverPosition, skinStyle } from './games';

describe('play menu cards', () => {
  it('lists the six games in display order', () => {
    expect(PLAY_GAMES.map((game) => `${game.id}:${game.letter}`)).toEqual([
      'raw:R', 'coinRush:P', 'mouseTease:M', 'rainning:R', 'bossDodge:B', 'basketToss:D',
    ]);
  });

  it('colours the platform card by the active skin, an unknown skin counting as coin', () => {
    const coinRush = PLAY_GAMES[1];
    expect(gameColors(coinRush, 'bell')).toEqual({ from: '#45ff94', to: '#00b8ff', glow: 'rgb(69 255 148 / 0.5)' });
    expect(gameColors(coinRush, 'gold')).toEqual(gameColors(coinRush, 'coin'));
    expect(skinStyle('toString').titleKey).toBe('play.skin.coin');
    expect(gameColors(PLAY_GAMES[0], 'bell').from).toBe('#7dd3fc');
  });

  it.each([
    // Page 520 x 430: at most 352 from the left and 262 from the top.
    [[515, 425], { left: 352, top: 262 }],
    [[2, -40], { left: 10, top: 10 }],
    [[200, 120], { left: 200, top: 120 }],
  ] as const)('a popover opened at %j sits at %j', ([x, y], expected) => {
    expect(popoverPosition(x, y, 520, 430)).toEqual(expected);
  });
});
