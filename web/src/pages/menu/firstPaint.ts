// The settings page's first frame: the window's first paint waits only for
// what the shown panel draws; work it does not need (the panels not shown,
// the avatar previews' sheets read and fingerprinted) starts once that
// frame has been painted: an animation frame, then a task after it.

export interface FirstPaintEnv {
  requestFrame(callback: () => void): void;
  setTimer(callback: () => void): void;
}

const browserEnv: FirstPaintEnv = {
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  setTimer: (callback) => setTimeout(callback),
};

export function createFirstPaint(env: FirstPaintEnv) {
  let painted = false;
  let waiting: Promise<void> | null = null;
  return {
    painted: () => painted,
    // Resolves once the page's first frame has been painted; the first call
    // starts watching for it.
    after(): Promise<void> {
      waiting ??= new Promise<void>((resolve) =>
        env.requestFrame(() =>
          env.setTimer(() => {
            painted = true;
            resolve();
          }),
        ),
      );
      return waiting;
    },
  };
}

export const firstPaint = createFirstPaint(browserEnv);
