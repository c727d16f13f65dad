// The avatar panel: size and bubble sliders, the facing, the avatar
// generator link and the grid of animated avatar cards with the add card.

import clsx from 'clsx';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent, type KeyboardEvent } from 'react';
import {
  avatarScale,
  BUBBLE_SCALE_MAX,
  BUBBLE_SCALE_MIN,
  BUBBLE_TEXT_SIZE_MAX,
  BUBBLE_TEXT_SIZE_MIN,
  bubbleScale,
  bubbleTextSize,
  convertFileSrc,
  normalAnimationSpeed,
  prefersReducedMotion,
  translate,
} from '../../shared/runtime';
import { cssUrl, isProtectedAvatar, type AvatarInfo } from '../../shared/avatar';
import { emptySpriteFrameData, type CellGeometry } from '../../shared/spritesheet';
import { browserSpriteLoaderEnv, createSpriteLoader } from '../../shared/spriteLoader';
import { PanelHeading, SegmentedRow, SliderRow } from './controls';
import { useMenu, useMenuStore } from './context';
import {
  createPreviewCache,
  createPreviewClock,
  frameIndexAt,
  PREVIEW_HEIGHT,
  PREVIEW_WIDTH,
  previewFrames,
  previewSpriteStyle,
  type AvatarPreview,
  type PreviewTiming,
} from './previews';

const ZIP_TYPES = '.zip,application/zip,application/x-zip-compressed';

const previewLog = { warn: (...args: unknown[]) => console.debug(...args), debug: (...args: unknown[]) => console.debug(...args) };

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function readSheetBytes(source: string): Promise<ArrayBuffer | null> {
  const response = await fetch(source);
  return response.ok ? response.arrayBuffer() : null;
}

const previewCache = createPreviewCache({
  loadImage: createSpriteLoader(browserSpriteLoaderEnv(window, previewLog)),
  readBytes: readSheetBytes,
  storage: pageStorage(),
  fileUrl: (path) => convertFileSrc(path),
  log: previewLog,
});

type PreviewClock = ReturnType<typeof createPreviewClock>;

// The previews stand still while the window is hidden or in the background
// (each of their frames costs a whole window's repaint without a GPU), and
// for good when the system asks for reduced motion.
function browserClock(timing: () => PreviewTiming): PreviewClock {
  const reduced = prefersReducedMotion();
  const showsMotion = () => !reduced && !document.hidden && document.hasFocus();
  return createPreviewClock(
    {
      setTimeout: (handler, ms) => window.setTimeout(handler, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
      now: () => performance.now(),
      isHidden: () => !showsMotion(),
      onVisible: (handler) => {
        const listener = () => {
          if (showsMotion()) handler();
        };
        document.addEventListener('visibilitychange', listener);
        window.addEventListener('focus', listener);
        return () => {
          document.removeEventListener('visibilitychange', listener);
          window.removeEventListener('focus', listener);
        };
      },
    },
    timing,
  );
}

const percent = (value: number) => Math.round(value * 100);

export function AvatarPanel() {
  const store = useMenuStore();
  const config = useMenu((state) => state.config);
  const avatars = useMenu((state) => state.avatars);
  const shown = useMenu((state) => state.activePanel === 'pal');
  const language = config.preferences.language;
  const fileInput = useRef<HTMLInputElement>(null);

  const timing = useRef<PreviewTiming>({ columns: 1, speed: 1, shown });
  timing.current = { columns: config.frame.columns, speed: normalAnimationSpeed(config), shown };
  const [clock] = useState(() => browserClock(() => timing.current));

  const sizeMin = Math.max(1, percent(config.avatar.min_size));
  const sizeMax = Math.max(sizeMin, percent(config.avatar.max_size));
  const sizeStep = Math.max(1, percent(config.avatar.size_step));
  const size = percent(avatarScale(config));
  const bubble = percent(bubbleScale(config));
  const textSize = Math.round(bubbleTextSize(config));
  const installed = avatars.filter((avatar) => !isProtectedAvatar(avatar)).length;

  const handleFile = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Cleared so that the same file can be chosen again.
    event.target.value = '';
    if (file) void store.getState().uploadAvatar(file);
  };

  return (
    <div className="grid gap-1">
      <PanelHeading title={translate(language, 'pal.title')} aside={`${installed} ${translate(language, 'pal.installed')}`} />
      <SliderRow
        name="size"
        dense
        label={translate(language, 'pal.size')}
        min={sizeMin}
        max={sizeMax}
        step={sizeStep}
        value={size}
        valueText={`${size}%`}
        onChange={(value) => store.getState().setAvatarSize(avatarScale(config, value / 100))}
      />
      <SliderRow
        name="bubble-size"
        dense
        label={translate(language, 'pal.bubbleSize')}
        min={percent(BUBBLE_SCALE_MIN)}
        max={percent(BUBBLE_SCALE_MAX)}
        step={5}
        value={bubble}
        valueText={`${bubble}%`}
        onChange={(value) => store.getState().setBubbleStyle(value / 100, bubbleTextSize(store.getState().config))}
      />
      <SliderRow
        name="bubble-text-size"
        dense
        label={translate(language, 'pal.bubbleTextSize')}
        min={BUBBLE_TEXT_SIZE_MIN}
        max={BUBBLE_TEXT_SIZE_MAX}
        step={1}
        value={textSize}
        valueText={`${textSize}px`}
        onChange={(value) => store.getState().setBubbleStyle(bubbleScale(store.getState().config), value)}
      />
      <SegmentedRow
        name="facing"
        dense
        label={translate(language, 'pal.face')}
        options={[
          { value: 'left', label: translate(language, 'pal.left') },
          { value: 'right', label: translate(language, 'pal.right') },
        ]}
        value={config.avatar.base_facing}
        onChange={(value) => void store.getState().setAvatarFacing(value)}
      />
      <div className="flex justify-end py-1">
        <button
          type="button"
          data-customize=""
          className="h-7 cursor-pointer rounded-(--radius-button) border border-(--color-line) px-3 text-[12px] font-extrabold hover:bg-(--color-surface)"
          onClick={() => void store.getState().openCustomizeAvatar()}
        >
          {translate(language, 'pal.customize')}
        </button>
      </div>
      <div className="grid auto-rows-[104px] grid-cols-[repeat(auto-fill,minmax(76px,1fr))] gap-2">
        {avatars.map((avatar) => (
          <AvatarCard
            key={avatar.id}
            avatar={avatar}
            active={avatar.id === config.avatar.active_id}
            geometry={config.frame}
            clock={clock}
          />
        ))}
        <button
          type="button"
          data-add-avatar=""
          title="Add pal.zip"
          className="grid cursor-pointer place-items-center rounded-(--radius-field) border border-dashed border-(--color-line-strong) text-[26px] font-black text-(--color-ink-muted) hover:bg-(--color-surface)"
          onClick={() => fileInput.current?.click()}
        >
          +
        </button>
        <input ref={fileInput} type="file" accept={ZIP_TYPES} hidden data-avatar-file="" onChange={handleFile} />
      </div>
    </div>
  );
}

interface AvatarCardProps {
  avatar: AvatarInfo;
  active: boolean;
  geometry: CellGeometry;
  clock: PreviewClock;
}

// Frame 0 over no image, until the avatar's preview is ready.
const waitingPreview = (cell: CellGeometry): AvatarPreview => ({
  frames: previewFrames(emptySpriteFrameData(cell)),
  strip: null,
  source: null,
});

function usePreview(avatar: AvatarInfo, geometry: CellGeometry): AvatarPreview {
  const { width, height, columns, rows } = geometry;
  const cell = useMemo(() => ({ width, height, columns, rows }), [width, height, columns, rows]);
  const [preview, setPreview] = useState<AvatarPreview>(() => waitingPreview(cell));
  useEffect(() => {
    let alive = true;
    setPreview(waitingPreview(cell));
    previewCache.get(avatar, cell).then((loaded) => {
      if (alive) setPreview(loaded);
    });
    return () => {
      alive = false;
    };
  }, [avatar, cell]);
  return preview;
}

function AvatarCard({ avatar, active, geometry, clock }: AvatarCardProps) {
  const store = useMenuStore();
  const { frames: preview, strip, source } = usePreview(avatar, geometry);
  const count = preview.frames.length;
  const index = useSyncExternalStore(clock.subscribe, () => frameIndexAt(clock.phase(), clock.cycle(), count));
  const frame = preview.frames[Math.min(index, count - 1)] ?? 0;
  const style = previewSpriteStyle(preview, frame, geometry.height, strip !== null);
  const image = strip ?? source;
  const removable = !isProtectedAvatar(avatar);
  const tooltip = avatar.description ? `${avatar.name}\n\n${avatar.description}` : avatar.name;
  const removeLabel = `Remove ${avatar.name}`;

  const select = () => void store.getState().selectAvatar(avatar.id);
  const handleKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      select();
    }
  };

  return (
    <div
      role="button"
      tabIndex={0}
      data-avatar={avatar.id}
      data-active={active ? '' : undefined}
      aria-pressed={active}
      title={tooltip}
      className={clsx(
        'relative flex cursor-pointer flex-col items-center justify-center gap-1.5 rounded-(--radius-field) border bg-(--color-surface) px-1.5 py-2 transition-colors hover:bg-(--color-surface-strong)',
        active ? 'border-(--color-primary) ring-2 ring-(--color-primary-soft)' : 'border-(--color-line)',
      )}
      onClick={select}
      onKeyDown={handleKey}
    >
      <div className="avatar-checker overflow-hidden rounded-[10px]" style={{ width: PREVIEW_WIDTH, height: PREVIEW_HEIGHT }}>
        <div
          data-preview-sprite=""
          data-frame-count={count}
          className="h-full w-full bg-no-repeat"
          style={{
            backgroundImage: image ? cssUrl(image) : undefined,
            backgroundSize: style.backgroundSize,
            backgroundPosition: style.backgroundPosition,
            transform: style.transform,
            clipPath: style.clipPath,
          }}
        />
      </div>
      <span className="w-full truncate text-center text-[11px] font-extrabold">{avatar.name}</span>
      {removable && (
        <button
          type="button"
          data-remove-avatar={avatar.id}
          aria-label={removeLabel}
          title={removeLabel}
          className="absolute top-1 right-1 grid size-5 cursor-pointer place-items-center rounded-full border border-(--color-line) bg-(--color-close-bg) text-[12px] leading-none hover:bg-(--color-danger-soft)"
          onPointerDown={(event) => {
            event.stopPropagation();
            store.getState().requestRemoveAvatar(avatar.id);
          }}
          onClick={(event) => {
            event.preventDefault();
            event.stopPropagation();
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}
