// The overlay window's page: numbered markers at desktop points, shown for a
// limited time. The window covers one monitor and lets every click through;
// the page only draws and hides the window again when its time runs out.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { debugLog, invoke, setWindowShape, useBridgeEvent } from '../../shared/runtime';
import { LABEL_OFFSET_Y, markerKeys, markerShapeRects, readOsdPayload, type OsdMarker } from './osdPayload';

// The label is drawn over any window, light or dark: the theme's strong
// surface on the theme's solid ground (X11 blurs nothing behind a window,
// and a see-through pill over a white window left white on white).
const LABEL_BACKGROUND =
  'linear-gradient(var(--color-surface-strong), var(--color-surface-strong)), var(--color-shell-backdrop)';

const SHOW_EVENT = 'mirevan-screen-osd-show';
const WINDOW_LABEL = 'screen-osd';

interface OsdState {
  visible: boolean;
  points: OsdMarker[];
  originX: number;
  originY: number;
}

const HIDDEN: OsdState = { visible: false, points: [], originX: 0, originY: 0 };

// Tells the shell which parts of the window the page paints. Clicks always
// pass through (no input region).
function reportShape(visible: ReturnType<typeof markerShapeRects>): void {
  new Promise<void>((resolve) => resolve(setWindowShape({ input: [], visible }))).catch((error: unknown) =>
    debugLog('Screen OSD shape skipped:', error),
  );
}

export function ScreenOsdPage() {
  const [state, setState] = useState<OsdState>(HIDDEN);
  const timerRef = useRef<number | undefined>(undefined);
  const layerRef = useRef<HTMLDivElement>(null);

  const clearTimer = () => {
    if (timerRef.current !== undefined) window.clearTimeout(timerRef.current);
    timerRef.current = undefined;
  };

  // The points stay in the state so that the markers fade out.
  const hide = useCallback(() => {
    clearTimer();
    setState((current) => ({ ...current, visible: false }));
    new Promise((resolve) => resolve(invoke('hide_screen_osd'))).catch((error: unknown) =>
      debugLog('Screen OSD hide skipped:', error),
    );
  }, []);

  const handleShow = useCallback(
    (payload: unknown) => {
      clearTimer();
      const show = readOsdPayload(payload);
      if (show.points.length === 0) {
        hide();
        return;
      }
      setState({ visible: true, points: show.points, originX: show.originX, originY: show.originY });
      timerRef.current = window.setTimeout(hide, show.durationMs);
    },
    [hide],
  );

  const handleRegistered = useCallback(() => {
    new Promise((resolve) => resolve(invoke('surface_window_ready', { label: WINDOW_LABEL }))).catch(
      (error: unknown) => debugLog('Screen OSD ready signal skipped:', error),
    );
  }, []);

  useBridgeEvent(SHOW_EVENT, handleShow, 'Screen OSD listener skipped:', handleRegistered);

  useEffect(() => clearTimer, []);

  // The window shape follows what is drawn: the markers while shown,
  // nothing while hidden.
  useLayoutEffect(() => {
    if (!state.visible) {
      reportShape([]);
      return;
    }
    const labels = Array.from(layerRef.current?.querySelectorAll<HTMLElement>('[data-osd-label]') ?? []);
    const sizes = labels.map((label) => ({ width: label.offsetWidth, height: label.offsetHeight }));
    reportShape(markerShapeRects(state.points, state.originX, state.originY, sizes));
  }, [state]);

  const keys = useMemo(() => markerKeys(state.points), [state.points]);

  return (
    <div
      ref={layerRef}
      className="pointer-events-none fixed inset-0 overflow-hidden transition-opacity duration-150"
      style={{ opacity: state.visible ? 1 : 0 }}
      aria-hidden={state.visible ? undefined : true}
    >
      {state.points.map((point, index) => (
        <OsdMarkerView key={keys[index]} point={point} originX={state.originX} originY={state.originY} />
      ))}
    </div>
  );
}

interface OsdMarkerViewProps {
  point: OsdMarker;
  originX: number;
  originY: number;
}

function OsdMarkerView({ point, originX, originY }: OsdMarkerViewProps) {
  const left = point.x - originX;
  const top = point.y - originY;
  return (
    <div className="absolute size-0" style={{ left, top }} data-osd-marker={point.n}>
      <div className="absolute -top-8 -left-8 size-16">
        <div
          className="tavi-osd-ping absolute -inset-[18px] rounded-full border border-(--color-primary)"
        />
        <div
          className="absolute inset-0 rounded-full border-2 border-(--color-primary) bg-(--color-primary-soft)"
          style={{
            boxShadow: '0 0 0 1px rgb(255 255 255 / 0.32), 0 0 28px var(--color-primary-glow)',
            animation: 'tavi-osd-pop 180ms ease-out 1 both',
          }}
        />
        <div className="absolute top-0 left-1/2 h-full w-px -translate-x-1/2 bg-(--color-primary) opacity-70" />
        <div className="absolute top-1/2 left-0 h-px w-full -translate-y-1/2 bg-(--color-primary) opacity-70" />
        <div
          className="absolute top-1/2 left-1/2 size-2.5 -translate-x-1/2 -translate-y-1/2 rounded-full bg-(--color-primary)"
          style={{ boxShadow: '0 0 18px var(--color-primary)' }}
        />
        <div
          className="absolute -top-4 -right-4 grid size-6 place-items-center rounded-full bg-(--color-primary) text-[12px] leading-none font-black text-[#0b1622]"
          style={{ boxShadow: '0 0 0 2px rgb(255 255 255 / 0.55), 0 2px 8px rgb(0 0 0 / 0.35)' }}
          data-osd-badge=""
        >
          {point.n}
        </div>
      </div>
      <div
        data-osd-label=""
        className="absolute left-0 w-max max-w-[200px] -translate-x-1/2 truncate rounded-lg border border-(--color-line-strong) px-2.5 py-1 text-center text-[12px] leading-tight font-bold text-(--color-ink)"
        style={{ top: LABEL_OFFSET_Y, background: LABEL_BACKGROUND, boxShadow: '0 12px 28px rgb(0 0 0 / 0.2)' }}
      >
        {point.label}
      </div>
    </div>
  );
}
