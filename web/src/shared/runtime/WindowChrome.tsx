// The frame of the auxiliary pages: a rounded panel with a header (kicker,
// title, subtitle, extras, close button) that drags the window, above a
// scrolling content area.

import clsx from 'clsx';
import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import { startWindowDrag } from './windowDrag';

export interface WindowChromeProps {
  kicker?: ReactNode;
  title?: ReactNode;
  subtitle?: ReactNode;
  onTitleClick?: () => void;
  onClose?: () => void;
  contentClassName?: string;
  headerExtras?: ReactNode;
  closeLabel?: string;
  // The mark on the close button.
  closeGlyph?: string;
  contentDraggable?: boolean;
  children?: ReactNode;
}

// The drag-region marks the shell (and engines that know app regions) read.
const DRAG_REGION_STYLE = { WebkitAppRegion: 'drag', appRegion: 'drag' } as CSSProperties;
const NO_DRAG_REGION_STYLE = { WebkitAppRegion: 'no-drag', appRegion: 'no-drag' } as CSSProperties;

export function WindowChrome({
  kicker,
  title,
  subtitle,
  onTitleClick,
  onClose,
  contentClassName,
  headerExtras,
  closeLabel = 'Close',
  closeGlyph = 'x',
  contentDraggable = false,
  children,
}: WindowChromeProps) {
  const handleHeaderMouseDown = (event: MouseEvent<HTMLElement>) => {
    startWindowDrag(event);
  };
  const handleContentMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (contentDraggable) startWindowDrag(event);
  };

  // The panel does not clip its children to its rounded outline: without a
  // GPU, a scrolling area under a rounded clip made every frame of the
  // window cost four times as much (the settings' moving avatar previews:
  // about 18 points of a core instead of 5). Nothing inside draws into the
  // corners: the header has no background, the content keeps its padding,
  // and scroll bars that reach the bottom corners end short of them
  // (`corner-scroll`).
  return (
    <div className="pointer-events-none flex h-full w-full">
      <div
        className="pointer-events-auto grid h-full w-full grid-rows-[auto_minmax(0,1fr)] rounded-(--radius-shell) border border-(--color-shell-border) text-(--color-ink) shadow-(--shadow-shell-inset)"
        style={{ background: 'var(--color-shell-background), var(--color-shell-backdrop)' }}
      >
        <header
          data-drag-region=""
          className="flex min-h-14 cursor-move items-center gap-3 border-b border-(--color-line) px-4 py-3"
          style={DRAG_REGION_STYLE}
          onMouseDown={handleHeaderMouseDown}
        >
          <div className="min-w-0 flex-1">
            {kicker !== undefined && (
              <div className="chrome-kicker-enter text-[10.5px] leading-tight font-black tracking-[0.14em] text-(--color-primary) uppercase">
                {kicker}
              </div>
            )}
            {title !== undefined && (
              <h1
                className={clsx(
                  'chrome-title-enter m-0 truncate text-[18px] leading-tight font-black text-(--color-title)',
                  onTitleClick && 'cursor-pointer',
                )}
                onClick={onTitleClick}
                {...(onTitleClick ? { 'data-no-drag': '', style: NO_DRAG_REGION_STYLE } : {})}
              >
                {title}
              </h1>
            )}
            {subtitle !== undefined && (
              <div className="truncate text-[11px] leading-tight font-bold text-(--color-ink-muted)">{subtitle}</div>
            )}
          </div>
          {headerExtras}
          {onClose && (
            <button
              type="button"
              aria-label={closeLabel}
              title={closeLabel}
              data-no-drag=""
              className="chrome-close grid size-8 shrink-0 cursor-pointer place-items-center rounded-full border border-(--color-line) bg-(--color-close-bg) text-[18px] leading-none text-(--color-title) hover:bg-(--color-close-hover-bg)"
              style={NO_DRAG_REGION_STYLE}
              onClick={onClose}
            >
              <span aria-hidden="true">{closeGlyph}</span>
            </button>
          )}
        </header>
        <div
          className={clsx('menu-scroll corner-scroll min-h-0 overflow-y-auto overflow-x-hidden', contentClassName)}
          onMouseDown={handleContentMouseDown}
        >
          {children}
        </div>
      </div>
    </div>
  );
}
