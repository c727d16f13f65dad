// The avatar panel: size and bubble sliders, the facing, the avatar
// generator link and the grid of animated avatar cards with the add card.

import clsx from 'clsx';
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import {
  avatarScale,
  BUBBLE_SCALE_MAX,
  BUBBLE_SCALE_MIN,
  BUBBLE_TEXT_SIZE_MAX,
  BUBBLE_TEXT_SIZE_MIN,
  bubbleScale,
  bubbleTextSize,
  convertFileSrc,
  debugLog,
  invoke,
  isShell,
  normalAnimationSpeed,
  translate,
} from '../../shared/runtime';
import { cssUrl, isProtectedAvatar, type AvatarInfo } from '../../shared/avatar';
import { emptySpriteFrameData, type CellGeometry } from '../../shared/spritesheet';
import { browserSpriteLoaderEnv, createSpriteLoader } from '../../shared/spriteLoader';
import { PanelHeading, SegmentedRow, SliderRow } from './controls';
import { firstPaint } from './firstPaint';
import { useMenu, useMenuStore } from './context';
import {
  createPreviewCache,
  createPreviewTimeline,
  PREVIEW_HEIGHT,
  PREVIEW_WIDTH,
  previewCycleSeconds,
  previewEasing,
  previewFrames,
  previewKeyframes,
  previewSpriteStyle,
  previewSteps,
  type AvatarPreview,
  type PreviewTimeline,
} from './previews';
import {
  createNativePreviewSender,
  nativePreview,
  nativePreviewScene,
  rectOf,
  type NativePreview,
  type NativePreviewMode,
} from './nativePreviews';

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

// The previews play while the window is shown, focused or not, and their
// panel is the one shown; they stand still while the window is hidden and
// start over from the first frame when it shows again. The engine plays
// each card's loop (no page script per frame), all on one clock.
function timelineNow(): number {
  const time = document.timeline?.currentTime;
  return typeof time === 'number' ? time : performance.now();
}

function usePreviewTimeline(shown: boolean): PreviewTimeline {
  const [timeline] = useState(() => createPreviewTimeline({ now: timelineNow }));
  useEffect(() => {
    const update = (fromStart: boolean) => {
      if (shown && !document.hidden) timeline.run(fromStart);
      else timeline.pause();
    };
    update(false);
    const onVisibility = () => update(true);
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, [shown, timeline]);
  return timeline;
}

// A card's preview box and what it shows, as the shell's previews need it.
interface CardPreview {
  box: HTMLElement;
  preview: AvatarPreview;
}

interface NativePreviewsProps {
  shown: boolean;
  // A layer of the page covers the whole window (the removal dialog).
  covered: boolean;
  frameHeight: number;
  cycleMs: number;
  steps: number;
  // Anything else that moves the cards or the layers over them.
  layoutKey: unknown;
}

// Inside the shell: measures the cards and sends them to the shell whenever
// the layout, the scroll or what covers them may have changed. Answers
// whether the shell draws the previews, and the callback through which each
// card tells where its preview box is.
function useNativePreviews({ shown, covered, frameHeight, cycleMs, steps, layoutKey }: NativePreviewsProps) {
  const [mode, setMode] = useState<NativePreviewMode>(() => (isShell ? 'trying' : 'refused'));
  const cards = useRef(new Map<string, CardPreview>());
  const grid = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [sender] = useState(() =>
    createNativePreviewSender(
      (scene) => invoke('show_avatar_previews', { scene }),
      (next, error) => {
        if (error !== undefined) debugLog('Native avatar previews refused; the page plays them:', error);
        setMode(next);
      },
    ),
  );
  const settings = useRef({ shown, covered, frameHeight, cycleMs, steps });
  settings.current = { shown, covered, frameHeight, cycleMs, steps };

  const send = useCallback(() => {
    timer.current = undefined;
    const section = grid.current?.closest('[data-panel]');
    if (!section || sender.mode() === 'refused') return;
    const { shown: visible, covered: hidden, frameHeight: height, cycleMs: cycle, steps: count } = settings.current;
    const previews: NativePreview[] = [];
    if (visible && !hidden) {
      for (const { box, preview } of cards.current.values()) {
        const drawn = nativePreview(preview, height, count, rectOf(box.getBoundingClientRect()), document.baseURI);
        if (drawn) previews.push(drawn);
      }
    }
    // Each layer over the cards names the room it needs around its box.
    const covers = [...document.querySelectorAll('[data-preview-cover]')].map((element) =>
      rectOf(element.getBoundingClientRect(), Number(element.getAttribute('data-preview-cover')) || 0),
    );
    // A hidden window draws nothing, but the shell keeps the cards' frames
    // for the next show.
    sender.send(nativePreviewScene(previews, rectOf(section.getBoundingClientRect()), covers, cycle / Math.max(1, count), document.hidden));
  }, [sender]);
  // Measured once the page has laid out whatever changed.
  const schedule = useCallback(() => {
    if (timer.current === undefined) timer.current = setTimeout(send, 0);
  }, [send]);

  useEffect(() => {
    if (mode === 'refused') return undefined;
    const section = grid.current?.closest('[data-panel]');
    const resize = new ResizeObserver(schedule);
    if (grid.current) resize.observe(grid.current);
    if (section) resize.observe(section);
    section?.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    document.addEventListener('visibilitychange', schedule);
    return () => {
      resize.disconnect();
      section?.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      document.removeEventListener('visibilitychange', schedule);
    };
  }, [mode, schedule]);
  // A layer's entrance and exit take a moment: measured again after it.
  useEffect(() => {
    if (mode === 'refused') return undefined;
    schedule();
    const settled = setTimeout(schedule, 300);
    return () => clearTimeout(settled);
  }, [mode, schedule, shown, covered, frameHeight, cycleMs, steps, layoutKey]);
  useEffect(
    () => () => {
      clearTimeout(timer.current);
      timer.current = undefined;
    },
    [],
  );

  const place = useCallback(
    (id: string, card: CardPreview | null) => {
      if (card) cards.current.set(id, card);
      else cards.current.delete(id);
      schedule();
    },
    [schedule],
  );
  return { native: mode === 'native', grid, place };
}

const percent = (value: number) => Math.round(value * 100);

export function AvatarPanel() {
  const store = useMenuStore();
  const config = useMenu((state) => state.config);
  const avatars = useMenu((state) => state.pal.avatars);
  const shown = useMenu((state) => state.activePanel === 'pal');
  const covered = useMenu((state) => state.pal.pendingRemoveAvatarId !== null);
  const status = useMenu((state) => state.status);
  const language = config.preferences.language;
  const fileInput = useRef<HTMLInputElement>(null);

  const timeline = usePreviewTimeline(shown);
  const cycleMs = previewCycleSeconds(config.frame.columns, normalAnimationSpeed(config)) * 1000;
  const steps = previewSteps(cycleMs / 1000, config.frame.columns);
  const previews = useNativePreviews({ shown, covered, frameHeight: config.frame.height, cycleMs, steps, layoutKey: [avatars, status, config] });
  // The shell draws the previews: the page shows a card's first frame only
  // while a layer covers the window.
  const drawing = previews.native ? (covered ? 'still' : 'none') : 'animated';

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
    if (file) void store.getState().pal.uploadAvatar(file);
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
        onChange={(value) => store.getState().pal.setAvatarSize(avatarScale(config, value / 100))}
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
        onChange={(value) => store.getState().pal.setBubbleStyle(value / 100, bubbleTextSize(store.getState().config))}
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
        onChange={(value) => store.getState().pal.setBubbleStyle(bubbleScale(store.getState().config), value)}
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
        onChange={(value) => void store.getState().pal.setAvatarFacing(value)}
      />
      <div className="flex justify-end py-1">
        <button
          type="button"
          data-customize=""
          className="h-7 cursor-pointer rounded-(--radius-button) border border-(--color-line) px-3 text-[12px] font-extrabold hover:bg-(--color-surface)"
          onClick={() => void store.getState().pal.openCustomizeAvatar()}
        >
          {translate(language, 'pal.customize')}
        </button>
      </div>
      <div ref={previews.grid} className="grid auto-rows-[104px] grid-cols-[repeat(auto-fill,minmax(76px,1fr))] gap-2">
        {avatars.map((avatar) => (
          <AvatarCard
            key={avatar.id}
            avatar={avatar}
            active={avatar.id === config.avatar.active_id}
            geometry={config.frame}
            timeline={timeline}
            cycleMs={cycleMs}
            steps={steps}
            drawing={drawing}
            onPlace={previews.place}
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
  timeline: PreviewTimeline;
  // One pass over the row, and the steps of the shared grid in it.
  cycleMs: number;
  steps: number;
  // How the page draws the sprite: played, its first frame, or not at all
  // (the shell draws it).
  drawing: 'animated' | 'still' | 'none';
  onPlace(id: string, card: CardPreview | null): void;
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
    // Reading and fingerprinting the sheets takes the page's main thread for
    // a while: the window's first frame goes first.
    void firstPaint
      .after()
      .then(() => previewCache.get(avatar, cell))
      .then((loaded) => {
        if (alive) setPreview(loaded);
      });
    return () => {
      alive = false;
    };
  }, [avatar, cell]);
  return preview;
}

// Plays the card's loop on the sprite element, on the shared clock.
function usePreviewLoop(element: HTMLElement | null, keyframes: Keyframe[], cycleMs: number, timeline: PreviewTimeline): void {
  useEffect(() => {
    if (!element || keyframes.length === 0 || typeof element.animate !== 'function' || !(cycleMs > 0)) return undefined;
    const animation = element.animate(keyframes, { duration: cycleMs, iterations: Infinity, easing: previewEasing(keyframes) });
    const follow = () => {
      if (timeline.running()) {
        animation.startTime = timeline.startTime();
      } else {
        animation.pause();
        animation.currentTime = timeline.pausedAt() % cycleMs;
      }
    };
    follow();
    const stop = timeline.subscribe(follow);
    return () => {
      stop();
      animation.cancel();
    };
  }, [element, keyframes, cycleMs, timeline]);
}

function AvatarCard({ avatar, active, geometry, timeline, cycleMs, steps, drawing, onPlace }: AvatarCardProps) {
  const store = useMenuStore();
  const loaded = usePreview(avatar, geometry);
  const { frames: preview, strip, source } = loaded;
  const count = preview.frames.length;
  const style = previewSpriteStyle(preview, preview.frames[0] ?? 0, geometry.height, strip !== null);
  const keyframes = useMemo(
    () => (drawing === 'animated' ? previewKeyframes(preview, geometry.height, strip !== null, steps) : []),
    [preview, geometry.height, strip, steps, drawing],
  );
  const [sprite, setSprite] = useState<HTMLDivElement | null>(null);
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  usePreviewLoop(sprite, keyframes, cycleMs, timeline);
  useEffect(() => {
    onPlace(avatar.id, box ? { box, preview: loaded } : null);
    return () => onPlace(avatar.id, null);
  }, [avatar.id, box, loaded, onPlace]);
  const image = drawing === 'none' ? null : (strip ?? source);
  const removable = !isProtectedAvatar(avatar);
  const tooltip = avatar.description ? `${avatar.name}\n\n${avatar.description}` : avatar.name;
  const removeLabel = `Remove ${avatar.name}`;

  const select = () => void store.getState().pal.selectAvatar(avatar.id);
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
      <div ref={setBox} className="avatar-checker overflow-hidden rounded-[10px]" style={{ width: PREVIEW_WIDTH, height: PREVIEW_HEIGHT }}>
        <div
          ref={setSprite}
          data-preview-sprite=""
          data-frame-count={count}
          data-drawn-by={drawing === 'none' ? 'shell' : 'page'}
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
          data-preview-cover="1"
          aria-label={removeLabel}
          title={removeLabel}
          className="absolute top-1 right-1 grid size-5 cursor-pointer place-items-center rounded-full border border-(--color-line) bg-(--color-close-bg) text-[12px] leading-none hover:bg-(--color-danger-soft)"
          onPointerDown={(event) => {
            event.stopPropagation();
            store.getState().pal.requestRemoveAvatar(avatar.id);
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
