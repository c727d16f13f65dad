import { describe, expect, it, vi } from 'vitest';
import { installBridge, type BridgeHost } from './injectedBridge';

interface InstalledBridge {
  core: { invoke(command: string, args?: unknown): Promise<unknown>; convertFileSrc(path: string, protocol?: string): string };
  event: { listen(event: string, fn: (event: unknown) => void): Promise<() => void> };
  window: { getCurrentWindow(): { label: string; setShape(shape: unknown): Promise<unknown> } };
}

// A host whose shell answers every message with `reply` and keeps the sent texts.
function host(reply: (message: Record<string, unknown>) => unknown = () => ({ ok: true, value: null })) {
  const sent: Record<string, unknown>[] = [];
  const page: BridgeHost & { __MIREVAN__?: InstalledBridge; __mirevanDispatch?: (text: string) => void } = {
    webkit: {
      messageHandlers: {
        mirevan: {
          postMessage: async (text: string) => {
            const message = JSON.parse(text) as Record<string, unknown>;
            sent.push(message);
            return JSON.stringify(reply(message));
          },
        },
      },
    },
  };
  installBridge(page, 'main', { set_active_avatar: [40, 'avatarId'] });
  return { page, bridge: page.__MIREVAN__!, sent };
}

describe('the injected bridge', () => {
  it('sends a call as its name and argument text, and gives back the answer or the error text', async () => {
    const { bridge, sent } = host((message) =>
      message.command === 'get_config' ? { ok: true, value: { a: 1 } } : { ok: false, error: 'Command nope not found' },
    );
    await expect(bridge.core.invoke('get_config')).resolves.toEqual({ a: 1 });
    await expect(bridge.core.invoke('nope', { x: 1 })).rejects.toBe('Command nope not found');
    expect(sent).toEqual([
      { kind: 'invoke', command: 'get_config', args: '{}' },
      { kind: 'invoke', command: 'nope', args: '{"x":1}' },
    ]);
  });

  it('refuses arguments larger than the command takes without sending them', async () => {
    const { bridge, sent } = host();
    await expect(bridge.core.invoke('set_active_avatar', { avatarId: 'x'.repeat(40) })).rejects.toBe(
      'invalid args `avatarId` for command `set_active_avatar`: the arguments are larger than 40 bytes',
    );
    await bridge.core.invoke('set_active_avatar', { avatarId: 'x' });
    expect(sent.map((message) => message.args)).toEqual(['{"avatarId":"x"}']);
  });

  it('delivers events to each listener until it unlistens, past a failing one and unreadable texts', async () => {
    const { page, bridge } = host();
    const seen: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await bridge.event.listen('pal-config-changed', () => {
      throw new Error('broken');
    });
    const unlisten = await bridge.event.listen('pal-config-changed', (event) => seen.push(event));
    page.__mirevanDispatch!('not json');
    page.__mirevanDispatch!(JSON.stringify({ event: 'pal-config-changed', payload: { n: 1 } }));
    unlisten();
    page.__mirevanDispatch!(JSON.stringify({ event: 'pal-config-changed', payload: { n: 2 } }));
    expect(seen).toEqual([{ event: 'pal-config-changed', payload: { n: 1 } }]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  it('names the window, sends only the shape parts given, and installs once', async () => {
    const { page, bridge, sent } = host();
    const handle = bridge.window.getCurrentWindow();
    expect(handle.label).toBe('main');
    await handle.setShape({ input: [] });
    expect(sent).toEqual([{ kind: 'shape', input: [] }]);
    expect(bridge.core.convertFileSrc('/a b/c.png')).toBe('asset://localhost/%2Fa%20b%2Fc.png');
    installBridge(page, 'other', {});
    expect(page.__MIREVAN__).toBe(bridge);
  });
});
