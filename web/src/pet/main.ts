// The pet window's page shell: renders the pet's element tree, starts the
// once-per-load quick-start guide check, and starts the pet script over the
// web view's own clock, storage, frame request and the shell bridge. The
// pet page runs every animation frame and uses no page framework: the pet
// script itself sets the appearance from each configuration it applies.

import '../shared/runtime/styles.css';
import '../shared/generated/spriteShadows.css';
import './styles.css';
import './boot.css';
import * as shell from '../shared/bridge';
import { installPetFeatures, PetRuntime, PET_READY_EVENT } from './boot';
import { createPetContext, type PetBridge, type PetEnvironment, type PetLog } from './context';
import type { KeyValueStorage } from './core/captureRect';
import { startOnboarding } from './core/onboarding';
import { findPetElements } from './elements';
import { renderSkeleton } from './skeleton';
import { browserSpriteLoaderEnv, createSpriteLoader } from '../shared/spriteLoader';

const log: PetLog = {
  debug: (...args) => console.debug(...args),
  warn: (...args) => console.warn(...args),
};

// The web view's local storage, or null when the page may not use it.
function pageStorage(): KeyValueStorage | null {
  try {
    return window.localStorage;
  } catch (error) {
    log.debug('Page storage unavailable:', error);
    return null;
  }
}

const bridge: PetBridge = {
  invoke: (command, ...args) => shell.invoke(command, ...args),
  listen: (event, handler) => shell.listen(event, (message) => handler(message?.payload)),
  emit: (event, payload) => shell.emit(event, payload),
  convertFileSrc: (path) => shell.convertFileSrc(path),
  setWindowShape: (shape) => shell.shapeWindow(shape),
};

const root = document.getElementById('root');
if (!root) throw new Error('Mirevan root element missing');
renderSkeleton(document, root, navigator.language);

const storage = pageStorage();
const windowsLike = (navigator.platform ?? '').includes('Win') || navigator.userAgent.includes('Windows');
startOnboarding({
  invoke: bridge.invoke,
  storage,
  log,
  windowsLike,
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle as number),
  onPetReady: (callback) => {
    window.addEventListener(PET_READY_EVENT, callback, { once: true });
    return () => window.removeEventListener(PET_READY_EVENT, callback);
  },
});

const env: PetEnvironment = {
  document,
  window,
  clock: () => performance.now(),
  random: () => Math.random(),
  storage,
  bridge,
  requestFrame: (callback) => window.requestAnimationFrame(callback),
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle as number),
  loadSpriteImage: createSpriteLoader(browserSpriteLoaderEnv(window, log)),
  readSpriteBytes: async (source) => {
    try {
      const response = await fetch(source);
      return response.ok ? await response.arrayBuffer() : null;
    } catch (error) {
      log.debug('Spritesheet bytes unavailable:', error);
      return null;
    }
  },
  log,
};

const ctx = createPetContext(env, findPetElements(document));
const runtime = new PetRuntime(ctx);
installPetFeatures(ctx);
void runtime.boot();
