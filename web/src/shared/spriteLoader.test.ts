import { describe, expect, it, vi } from 'vitest';
import { createSpriteLoader, type SpriteImageElement, type SpriteLoaderEnv } from './spriteLoader';

// Images that load unless their address is listed as broken.
function fakeEnv(options: { fetchFails?: boolean; fetchStatus?: number; broken?: string[] } = {}) {
  const loaded: string[] = [];
  const revoked: string[] = [];
  const canvases: { width: number; height: number; options?: unknown }[] = [];
  const images: SpriteImageElement[] = [];
  let urls = 0;
  const env: SpriteLoaderEnv = {
    fetch: vi.fn(async () => {
      if (options.fetchFails) throw new TypeError('network');
      const status = options.fetchStatus ?? 200;
      return { ok: status < 300, status, blob: async () => new Blob(['x']) };
    }),
    createObjectURL: () => `blob:sheet-${(urls += 1)}`,
    revokeObjectURL: (url) => revoked.push(url),
    createImage: () => {
      const image: SpriteImageElement = {
        crossOrigin: null,
        decoding: 'auto',
        naturalWidth: 4,
        naturalHeight: 2,
        onload: null,
        onerror: null,
        decode: vi.fn(async () => {
          throw new Error('decode unsupported');
        }),
        get src() {
          return '';
        },
        set src(value: string) {
          loaded.push(value);
          queueMicrotask(() => ((options.broken ?? []).includes(value) ? image.onerror?.({}) : image.onload?.({})));
        },
      };
      images.push(image);
      return image;
    },
    createCanvas: () => {
      const canvas = {
        width: 0,
        height: 0,
        getContext: (_kind: '2d', contextOptions: unknown) => {
          canvases.push({ width: canvas.width, height: canvas.height, options: contextOptions });
          return {
            drawImage: () => undefined,
            getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4), width: w, height: h }),
          };
        },
      };
      return canvas;
    },
    log: { debug: vi.fn() },
  };
  return { env, loaded, revoked, canvases, images };
}

describe('the spritesheet loader', () => {
  it('loads page paths directly as anonymous, asynchronously decoded images', async () => {
    const f = fakeEnv();
    const image = await createSpriteLoader(f.env)('./assets/Ruruka/spritesheet.webp');
    expect(f.env.fetch).not.toHaveBeenCalled();
    expect(f.loaded).toEqual(['./assets/Ruruka/spritesheet.webp']);
    expect(f.images[0]).toMatchObject({ crossOrigin: 'anonymous', decoding: 'async' });
    expect(f.images[0].decode).toHaveBeenCalled(); // its failure is ignored
    const pixels = image.readPixels();
    expect(pixels).toMatchObject({ width: 4, height: 2 });
    expect(pixels.data).toHaveLength(32);
    expect(f.canvases[0]).toEqual({ width: 4, height: 2, options: { willReadFrequently: true } });
  });

  it('fetches other sources into an object URL and releases it', async () => {
    const f = fakeEnv();
    const image = await createSpriteLoader(f.env)('asset://localhost/avatars/a/spritesheet.webp?v=3');
    expect(f.loaded).toEqual(['blob:sheet-1']);
    image.release();
    image.release();
    expect(f.revoked).toEqual(['blob:sheet-1']);
  });

  it.each([
    [{ fetchFails: true }, [expect.any(TypeError)]],
    [{ fetchStatus: 404 }, ['status 404', 'asset://localhost/a.webp']],
  ])('loads the source directly when the preload fails (%j)', async (options, logged) => {
    const f = fakeEnv(options);
    await createSpriteLoader(f.env)('asset://localhost/a.webp');
    expect(f.loaded).toEqual(['asset://localhost/a.webp']);
    expect(f.env.log.debug).toHaveBeenCalledWith('sprite blob preload skipped:', ...logged);
  });

  it('rejects with the source and releases the object URL when the image does not load', async () => {
    const f = fakeEnv({ broken: ['blob:sheet-1'] });
    await expect(createSpriteLoader(f.env)('asset://localhost/bad.webp')).rejects.toThrow('Failed to load asset://localhost/bad.webp');
    expect(f.revoked).toEqual(['blob:sheet-1']);
    await expect(createSpriteLoader(f.env)('')).rejects.toThrow('No spritesheet source');
  });
});
