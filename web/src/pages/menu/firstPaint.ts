// The settings page's first frame: the window's first paint waits only for
// what the shown panel draws; work it does not need (the panels not shown,
// the avatar previews' sheets read and fingerprinted) starts once that
// frame has been painted: an animation frame, then a task after it. A page
// whose window was hidden before its first frame gets no frame; its work
// starts after NO_FRAME_MS all the same (the shell, for one, cuts the
// previews' frames of a hidden window ahead of its next show).

export const NO_FRAME_MS = 1000;

export interface FirstPaintEnv {
  requestFrame(callback: () => void): void;
  setTimer(callback: () => void, ms: number): void;
}

const browserEnv: FirstPaintEnv = {
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  setTimer: (callback, ms) => setTimeout(callback, ms),
};

export function createFirstPaint(env: FirstPaintEnv) {
  let painted = false;
  let waiting: Promise<void> | null = null;
  return {
    painted: () => painted,
    // Resolves once the page's first frame has been painted (or none came);
    // the first call starts watching for it.
    after(): Promise<void> {
      waiting ??= new Promise<void>((resolve) => {
        const done = () => {
          painted = true;
          resolve();
        };
        env.requestFrame(() => env.setTimer(done, 0));
        env.setTimer(done, NO_FRAME_MS);
      });
      return waiting;
    },
  };
}

export const firstPaint = createFirstPaint(browserEnv);
