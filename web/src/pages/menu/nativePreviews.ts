// The avatar previews drawn by the shell. Without a GPU every frame of this
// page composites the whole window on the CPU, so inside the application
// the page only decides: which cards show, the sheet, row and columns each
// plays, where each card's preview box stands in the window and the part of
// the window they may show in (the scrolling panel), and what the page draws
// over them there. It sends that with `show_avatar_previews` when it changes
// (layout, scroll, the list, a panel switch, a layer over the cards); the
// shell draws the frames over the page on its own timer and the page draws
// no sprite. While a layer covers the whole window (the removal dialog) the
// shell draws none and the page shows each card's first frame. While the
// window is hidden the cards go with an empty clip: the shell draws none but
// keeps their frames (or cuts them then, if the window was hidden before it
// had them), so showing the window again cuts nothing. A page
// without the shell, or one whose previews the shell refused, plays the
// previews as Web Animations for the rest of its life.

import { previewFootShift, previewStepColumns, type AvatarPreview } from './previews';

export interface PreviewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface NativePreview {
  sheet: string;
  columns: number;
  rows: number;
  row: number;
  // The column shown at each step of the shared grid.
  steps: number[];
  footOffset: number;
  radius: number;
  box: PreviewRect;
}

export interface NativePreviewScene {
  previews: NativePreview[];
  clip: PreviewRect;
  covers: PreviewRect[];
  // The time each step shows, in ms.
  interval: number;
}

// The corner radius of a card's preview box (its `rounded-[10px]`).
export const PREVIEW_RADIUS = 10;
// Room kept around a layer that floats over the cards (the status pill):
// its shadow, and the few points its entrance slides.
export const COVER_MARGIN = 12;
// The shell's bounds on what it draws.
const MAX_PREVIEWS = 256;
const MAX_COVERS = 16;
const MIN_INTERVAL_MS = 16;
const MAX_INTERVAL_MS = 60000;

export function rectOf(rect: { left: number; top: number; width: number; height: number }, margin = 0): PreviewRect {
  return { x: rect.left - margin, y: rect.top - margin, width: rect.width + 2 * margin, height: rect.height + 2 * margin };
}

// One card as the shell draws it, or null when it has no sheet to draw
// from (its box then shows the checker only, as the page would).
export function nativePreview(preview: AvatarPreview, frameHeight: number, steps: number, box: PreviewRect, baseUri: string): NativePreview | null {
  if (!preview.source) return null;
  let sheet: string;
  try {
    sheet = new URL(preview.source, baseUri).href;
  } catch {
    return null;
  }
  const { data, row } = preview.frames;
  const footOffset = Math.min(previewFootShift(preview.frames, frameHeight), box.height);
  return {
    sheet,
    columns: data.columns,
    rows: data.rows,
    row,
    steps: previewStepColumns(preview.frames, Math.min(64, steps)).map((column) => Math.min(Math.max(0, column), data.columns - 1)),
    footOffset,
    radius: Math.min(PREVIEW_RADIUS, box.width / 2, box.height / 2),
    box,
  };
}

// The scene sent for the window's state. A hidden window's shows no part of
// the window (an empty clip) but names its cards, whose frames the shell
// then keeps or cuts for the next show.
export function nativePreviewScene(
  previews: NativePreview[],
  clip: PreviewRect,
  covers: PreviewRect[],
  intervalMs: number,
  windowHidden = false,
): NativePreviewScene {
  return {
    previews: previews.slice(0, MAX_PREVIEWS),
    clip: windowHidden ? { x: 0, y: 0, width: 0, height: 0 } : clip,
    covers: covers.slice(0, MAX_COVERS),
    interval: Math.min(MAX_INTERVAL_MS, Math.max(MIN_INTERVAL_MS, Number.isFinite(intervalMs) ? intervalMs : 1000)),
  };
}

export type NativePreviewMode = 'trying' | 'native' | 'refused';

// Sends a scene when it differs from the last one sent, in order; the
// first refusal ends the shell's drawing for the page's lifetime.
export function createNativePreviewSender(
  invoke: (scene: NativePreviewScene) => Promise<unknown>,
  onMode: (mode: NativePreviewMode, error?: unknown) => void,
) {
  let mode: NativePreviewMode = 'trying';
  let last = '';
  return {
    mode: () => mode,
    send(scene: NativePreviewScene): void {
      if (mode === 'refused') return;
      const text = JSON.stringify(scene);
      if (text === last) return;
      last = text;
      invoke(scene).then(
        () => {
          if (mode !== 'trying') return;
          mode = 'native';
          onMode(mode);
        },
        (error: unknown) => {
          if (mode === 'refused') return;
          // Whatever the shell drew from an earlier scene goes.
          if (mode === 'native') invoke({ ...scene, previews: [], covers: [] }).catch(() => undefined);
          mode = 'refused';
          onMode(mode, error);
        },
      );
    },
  };
}
