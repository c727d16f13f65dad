// Waiting for the bundled face before a page's first render. Text laid out
// before the face is in is first matched against the fallback families
// through the system's font configuration, once for each size and weight, on
// the web process's main thread; the face itself comes from the program
// within milliseconds. A face that fails or is slow never holds the page for
// longer than BUNDLED_FACE_WAIT_MS.

// The face the shared stylesheet names first; its Latin part is the one a
// space selects.
export const BUNDLED_FACE = '1em "Inter Variable"';
export const BUNDLED_FACE_WAIT_MS = 300;

export interface FaceEnv {
  // The document's font set (absent outside a browser).
  fonts?: { load(font: string): Promise<unknown> };
  setTimer(callback: () => void, ms: number): void;
}

const browserEnv = (): FaceEnv => ({
  fonts: typeof document === 'undefined' ? undefined : document.fonts,
  setTimer: (callback, ms) => setTimeout(callback, ms),
});

// Resolves once the bundled face has loaded or failed, or after
// BUNDLED_FACE_WAIT_MS, whichever comes first.
export function bundledFaceSettled(env: FaceEnv = browserEnv()): Promise<void> {
  return new Promise<void>((resolve) => {
    const done = () => resolve();
    env.setTimer(done, BUNDLED_FACE_WAIT_MS);
    try {
      if (!env.fonts) return done();
      env.fonts.load(BUNDLED_FACE).then(done, done);
    } catch {
      done();
    }
  });
}
