// The play menu's cards and collectible skins, and the placement of the skin
// popover.

import type { CollectibleSkin } from '../../shared/config';
import type { TranslationKey } from '../../shared/runtime/i18n';

export interface TileColors {
  from: string;
  to: string;
  glow: string;
}

export type PlayGameId = 'raw' | 'coinRush' | 'mouseTease' | 'rainning' | 'bossDodge' | 'basketToss';

export interface PlayGame {
  id: PlayGameId;
  titleKey: TranslationKey;
  detailKey: TranslationKey;
  letter: string;
  // Fixed colours, or "skin" for the card that shows the active skin.
  colors: TileColors | 'skin';
}

// Display order: two columns, left to right, top to bottom.
export const PLAY_GAMES: readonly PlayGame[] = [
  { id: 'raw', titleKey: 'play.raw.title', detailKey: 'play.raw.detail', letter: 'R',
    colors: { from: '#7dd3fc', to: '#6366f1', glow: 'rgb(125 211 252 / 0.5)' } },
  { id: 'coinRush', titleKey: 'play.coinRush.title', detailKey: 'play.coinRush.detail', letter: 'P', colors: 'skin' },
  { id: 'mouseTease', titleKey: 'play.mouseTease.title', detailKey: 'play.mouseTease.detail', letter: 'M',
    colors: { from: '#7cf7ff', to: '#ff4fd8', glow: 'rgb(124 247 255 / 0.5)' } },
  { id: 'rainning', titleKey: 'play.rainning.title', detailKey: 'play.rainning.detail', letter: 'R',
    colors: { from: '#7cf7ff', to: '#45ff94', glow: 'rgb(124 247 255 / 0.5)' } },
  { id: 'bossDodge', titleKey: 'play.bossDodge.title', detailKey: 'play.bossDodge.detail', letter: 'B',
    colors: { from: '#ff5d7a', to: '#ffe45f', glow: 'rgb(255 93 122 / 0.48)' } },
  { id: 'basketToss', titleKey: 'play.basketToss.title', detailKey: 'play.basketToss.detail', letter: 'D',
    colors: { from: '#fff05a', to: '#ff7a2f', glow: 'rgb(255 224 80 / 0.5)' } },
];

// The card whose right click opens the skin popover.
export const SKIN_SOURCE_GAME: PlayGameId = 'coinRush';

export const SKIN_STYLES: Readonly<Record<CollectibleSkin, { titleKey: TranslationKey; colors: TileColors }>> = {
  coin: { titleKey: 'play.skin.coin', colors: { from: '#fff05a', to: '#ff4fd8', glow: 'rgb(255 240 90 / 0.52)' } },
  bell: { titleKey: 'play.skin.bell', colors: { from: '#45ff94', to: '#00b8ff', glow: 'rgb(69 255 148 / 0.5)' } },
  spark: { titleKey: 'play.skin.spark', colors: { from: '#ff4fd8', to: '#25f4ff', glow: 'rgb(255 79 216 / 0.5)' } },
};

export function skinStyle(skin: string) {
  return Object.hasOwn(SKIN_STYLES, skin) ? SKIN_STYLES[skin as CollectibleSkin] : SKIN_STYLES.coin;
}

export function gameColors(game: PlayGame, skin: string): TileColors {
  return game.colors === 'skin' ? skinStyle(skin).colors : game.colors;
}

export function tileGradient(colors: TileColors): string {
  return `linear-gradient(135deg, ${colors.from}, ${colors.to})`;
}

// The popover keeps 10 px from the left and top edges and 168 px from the
// right and bottom edges of the page.
export const POPOVER_MARGIN = 10;
export const POPOVER_RESERVE = 168;

export function popoverPosition(x: number, y: number, pageWidth: number, pageHeight: number) {
  return {
    left: Math.min(Math.max(POPOVER_MARGIN, x), pageWidth - POPOVER_RESERVE),
    top: Math.min(Math.max(POPOVER_MARGIN, y), pageHeight - POPOVER_RESERVE),
  };
}
