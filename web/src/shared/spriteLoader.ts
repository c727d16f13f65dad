// Loads a spritesheet image for frame detection. Sources that are not page
// paths or data/blob addresses are fetched first and decoded from a local
// object URL (a failed fetch falls back to loading the source directly); the
// image is read back through an off-screen canvas prepared for frequent
// pixel reads.

import {
  spriteSourceNeedsPreload,
  type LoadedSpriteImage,
  type RgbaPixels,
  type SpriteImageLoader,
} from './spritesheet';

export interface SpriteImageElement {
  crossOrigin: string | null;
  decoding: string;
  src: string;
  readonly naturalWidth: number;
  readonly naturalHeight: number;
  onload: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  decode?: () => Promise<void>;
}

interface Canvas2d {
  drawImage(image: never, x: number, y: number): void;
  getImageData(x: number, y: number, width: number, height: number): RgbaPixels;
}

export interface SpriteCanvas {
  width: number;
  height: number;
  getContext(kind: '2d', options: { willReadFrequently: boolean }): Canvas2d | null;
}

export interface SpriteLoaderEnv {
  fetch(source: string): Promise<{ ok: boolean; status?: number; blob(): Promise<Blob> }>;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  createImage(): SpriteImageElement;
  createCanvas(): SpriteCanvas;
  log: { debug(...args: unknown[]): void };
}

async function preload(env: SpriteLoaderEnv, source: string): Promise<string | null> {
  try {
    const response = await env.fetch(source);
    if (!response.ok) {
      env.log.debug('sprite blob preload skipped:', `status ${response.status ?? '?'}`, source);
      return null;
    }
    return env.createObjectURL(await response.blob());
  } catch (error) {
    env.log.debug('sprite blob preload skipped:', error);
    return null;
  }
}

export function createSpriteLoader(env: SpriteLoaderEnv): SpriteImageLoader {
  return async (source: string): Promise<LoadedSpriteImage> => {
    if (!source) throw new Error('No spritesheet source');
    let objectUrl = spriteSourceNeedsPreload(source) ? await preload(env, source) : null;
    const release = () => {
      if (objectUrl !== null) env.revokeObjectURL(objectUrl);
      objectUrl = null;
    };

    const image = env.createImage();
    image.crossOrigin = 'anonymous';
    image.decoding = 'async';
    try {
      await new Promise<void>((resolve, reject) => {
        image.onload = () => resolve();
        image.onerror = () => reject(new Error(`Failed to load ${source}`));
        image.src = objectUrl ?? source;
      });
    } catch (error) {
      release();
      throw error;
    } finally {
      image.onload = null;
      image.onerror = null;
    }
    if (typeof image.decode === 'function') {
      await image.decode().catch(() => undefined);
    }

    const width = image.naturalWidth;
    const height = image.naturalHeight;
    return {
      width,
      height,
      readPixels() {
        const canvas = env.createCanvas();
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d', { willReadFrequently: true });
        if (!context) throw new Error('2D canvas unavailable');
        context.drawImage(image as never, 0, 0);
        const pixels = context.getImageData(0, 0, width, height);
        // Drop the canvas's backing store at once.
        canvas.width = 0;
        canvas.height = 0;
        return { data: pixels.data, width: pixels.width, height: pixels.height };
      },
      release,
    };
  };
}

// The loader over the web view's own facilities.
export function browserSpriteLoaderEnv(window: Window, log: { debug(...args: unknown[]): void }): SpriteLoaderEnv {
  const page = window as unknown as typeof globalThis;
  return {
    fetch: (source) => page.fetch(source),
    createObjectURL: (blob) => page.URL.createObjectURL(blob),
    revokeObjectURL: (url) => page.URL.revokeObjectURL(url),
    createImage: () => new page.Image() as unknown as SpriteImageElement,
    createCanvas: () => page.document.createElement('canvas') as unknown as SpriteCanvas,
    log,
  };
}
