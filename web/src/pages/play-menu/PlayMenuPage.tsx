// The play menu: the six mini-games as cards, and the collectible skin of the
// platform game, chosen from a popover on the platform card's right click.

import * as Dialog from '@radix-ui/react-dialog';
import clsx from 'clsx';
import { useCallback, useEffect, useState, type CSSProperties, type MouseEvent } from 'react';
import {
  collectibleSkin,
  coreApi,
  debugLog,
  DEFAULT_CONFIG,
  invoke,
  isPlainObject,
  onlyClosingLeaves,
  PLAY_COLLECTIBLE_SKINS,
  sanitizeConfig,
  translate,
  useBridgeEvent,
  useLeaving,
  useSuppressContextMenu,
  useWindowKeyDown,
  WindowChrome,
  type AppConfig,
  type AppLanguage,
  type CollectibleSkin,
} from '../../shared/runtime';
import {
  gameColors,
  PLAY_GAMES,
  popoverPosition,
  SKIN_SOURCE_GAME,
  skinStyle,
  tileGradient,
  type PlayGame,
  type PlayGameId,
} from './games';

interface PopoverPoint {
  x: number;
  y: number;
}

function hideMenu(): void {
  new Promise((resolve) => resolve(invoke('hide_play_game_menu'))).catch((error: unknown) =>
    debugLog('Play menu hide skipped:', error),
  );
}

function selectGame(gameId: PlayGameId): void {
  new Promise((resolve) => resolve(invoke('select_play_game', { gameId }))).catch((error: unknown) =>
    debugLog('select_play_game failed:', error),
  );
}

export function PlayMenuPage() {
  useSuppressContextMenu();
  const [config, setConfig] = useState<AppConfig>(() => sanitizeConfig(DEFAULT_CONFIG));
  const [popover, setPopover] = useState<PopoverPoint | null>(null);

  useEffect(() => {
    let alive = true;
    coreApi
      .getConfig()
      .then((answer) => {
        if (alive) setConfig(sanitizeConfig(answer));
      })
      .catch((error: unknown) => debugLog('Play config unavailable:', error));
    return () => {
      alive = false;
    };
  }, []);

  useBridgeEvent<unknown>('pal-config-changed', (payload) => setConfig(sanitizeConfig(payload)), 'Play config listener skipped:');

  const language = config.preferences.language;
  const skin = collectibleSkin(config.play.collectible_skin);

  const handleChooseSkin = useCallback((next: CollectibleSkin) => {
    setPopover(null);
    new Promise((resolve) => resolve(invoke('set_play_collectible_skin', { collectibleSkin: next })))
      .then((answer) => {
        if (isPlainObject(answer)) setConfig(sanitizeConfig(answer));
      })
      .catch((error: unknown) => debugLog('set_play_collectible_skin failed:', error));
  }, []);

  const handleCardContextMenu = (game: PlayGame, event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    if (game.id === SKIN_SOURCE_GAME) setPopover({ x: event.clientX, y: event.clientY });
  };

  useWindowKeyDown((event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    if (popover) setPopover(null);
    else hideMenu();
  });

  return (
    <WindowChrome
      kicker={translate(language, 'play.kicker')}
      title={translate(language, 'play.title')}
      closeLabel={translate(language, 'chat.close')}
      onClose={hideMenu}
      contentClassName="px-4 pt-3 pb-4"
    >
      <div className="grid grid-cols-2 gap-2.5">
        {PLAY_GAMES.map((game, index) => (
          <GameCard
            key={game.id}
            game={game}
            index={index}
            language={language}
            skin={skin}
            onSelect={selectGame}
            onContextMenu={handleCardContextMenu}
          />
        ))}
      </div>
      <p className="mt-3 mb-0 text-[11px] font-semibold text-(--color-ink-muted)">{translate(language, 'play.hint')}</p>
      <SkinPopover
        point={popover}
        language={language}
        activeSkin={skin}
        onChoose={handleChooseSkin}
        onDismiss={() => setPopover(null)}
      />
    </WindowChrome>
  );
}

interface GameCardProps {
  game: PlayGame;
  index: number;
  language: AppLanguage;
  skin: CollectibleSkin;
  onSelect: (gameId: PlayGameId) => void;
  onContextMenu: (game: PlayGame, event: MouseEvent<HTMLButtonElement>) => void;
}

function GameCard({ game, index, language, skin, onSelect, onContextMenu }: GameCardProps) {
  const colors = gameColors(game, skin);
  const isSkinSource = game.id === SKIN_SOURCE_GAME;
  const skinColors = skinStyle(skin).colors;
  const handleClick = () => onSelect(game.id);
  const handleContextMenu = (event: MouseEvent<HTMLButtonElement>) => onContextMenu(game, event);

  return (
    <button
      type="button"
      data-game={game.id}
      className={clsx(
        'play-card relative flex min-h-[76px] cursor-pointer items-start gap-3 rounded-(--radius-field) border border-(--color-line) bg-(--color-surface) px-3 py-2.5 text-left text-(--color-ink)',
        'hover:border-[rgb(132_234_255/0.7)] hover:bg-(--color-surface-strong) focus-visible:ring-2 focus-visible:ring-[rgb(132_234_255/0.5)]',
        isSkinSource && 'pb-7',
      )}
      // The cards come in one after another; each keeps its delay for the lift under the pointer too.
      style={{ '--play-card-delay': `${Math.min(40 * index, 240)}ms` } as CSSProperties}
      onClick={handleClick}
      onContextMenu={handleContextMenu}
    >
      <span
        aria-hidden="true"
        data-game-icon=""
        className="grid size-[42px] shrink-0 place-items-center rounded-[13px] border border-(--color-line-strong) text-[20px] font-black text-[rgb(5_13_24)]"
        style={{ background: tileGradient(colors), boxShadow: `0 0 18px ${colors.glow}` }}
      >
        {game.letter}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-[14px] font-extrabold">{translate(language, game.titleKey)}</span>
        <span className="mt-1 block text-[11px] font-semibold text-(--color-ink-muted)">
          {translate(language, game.detailKey)}
        </span>
      </span>
      {isSkinSource && (
        <span className="absolute right-2.5 bottom-1.5 flex items-center gap-1.5" data-skin-tag={skin}>
          <span
            className="size-2.5 rounded-full"
            style={{ background: tileGradient(skinColors), boxShadow: `0 0 10px ${skinColors.glow}` }}
          />
          <span className="text-[10px] font-extrabold">{translate(language, skinStyle(skin).titleKey)}</span>
        </span>
      )}
    </button>
  );
}

interface SkinPopoverProps {
  point: PopoverPoint | null;
  language: AppLanguage;
  activeSkin: CollectibleSkin;
  onChoose: (skin: CollectibleSkin) => void;
  onDismiss: () => void;
}

// A non-modal dialog at the pointer. A press outside it closes it; Escape is
// handled by the page, which closes the popover before it hides the menu.
function SkinPopover({ point, language, activeSkin, onChoose, onDismiss }: SkinPopoverProps) {
  const { shown, leaving, onAnimationEnd } = useLeaving(point, onlyClosingLeaves);
  const position = shown ? popoverPosition(shown.x, shown.y, window.innerWidth, window.innerHeight) : null;
  return (
    <Dialog.Root open={point !== null} modal={false} onOpenChange={(open) => !open && onDismiss()}>
      {position && (
        <Dialog.Portal forceMount key="skin-popover">
          <Dialog.Content
            forceMount
            asChild
            aria-describedby={undefined}
            onEscapeKeyDown={(event) => event.preventDefault()}
          >
            <div
              data-skin-popover=""
              className="play-popover fixed z-50 flex min-w-[148px] flex-col gap-2 rounded-[14px] border border-(--color-shell-border) p-3 text-(--color-ink) shadow-(--shadow-shell)"
              style={{ left: position.left, top: position.top, background: 'var(--color-shell-background)' }}
              data-leaving={leaving ? '' : undefined}
              onAnimationEnd={onAnimationEnd}
            >
              <Dialog.Title className="m-0 text-[10px] font-black tracking-[0.1em] text-(--color-primary) uppercase">
                {translate(language, 'play.orbSkin')}
              </Dialog.Title>
              {PLAY_COLLECTIBLE_SKINS.map((skin) => {
                const style = skinStyle(skin);
                const active = skin === activeSkin;
                return (
                  <button
                    key={skin}
                    type="button"
                    data-skin={skin}
                    aria-pressed={active}
                    className={clsx(
                      'flex cursor-pointer items-center gap-2 rounded-(--radius-button) border px-2 py-1.5 text-left text-[12px] font-extrabold',
                      active
                        ? 'border-[rgb(132_234_255/0.72)] bg-(--color-control-active) text-(--color-control-active-text)'
                        : 'border-transparent hover:bg-(--color-surface)',
                    )}
                    onClick={() => onChoose(skin)}
                  >
                    <span
                      className="size-[18px] shrink-0 rounded-full"
                      style={{
                        background: tileGradient(style.colors),
                        boxShadow: '0 0 12px rgb(255 255 255 / 0.22)',
                      }}
                    />
                    {translate(language, style.titleKey)}
                  </button>
                );
              })}
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      )}
    </Dialog.Root>
  );
}
