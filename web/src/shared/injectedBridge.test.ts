import { describe, expect, it, vi } from 'vitest';
import { installBridge, type BridgeHost, type BridgeSlice } from './injectedBridge';

interface InstalledBridge {
  core: { invoke(command: string, args?: unknown): Promise<unknown>; convertFileSrc(path: string, protocol?: string): string };
  event: { listen(event: string, fn: (event: unknown) => void): Promise<() => void> };
  window: { getCurrentWindow(): { label: string; setShape(shape: unknown): Promise<unknown> } };
}

// A host whose shell answers every message with `reply` and keeps the sent
// texts; it joins a message sent in slices (acknowledging each but the last,
// or answering one with `refuseSlice`) and keeps the slices as they came.
function host(
  reply: (message: Record<string, unknown>) => unknown = () => ({ ok: true, value: null }),
  { slice = 1024, refuseSlice }: { slice?: number; refuseSlice?: (slice: BridgeSlice) => string | undefined } = {},
) {
  const sent: Record<string, unknown>[] = [];
  const slices: BridgeSlice[] = [];
  // Every post as it came: 'slice' or the message's kind.
  const posts: string[] = [];
  let joined = '';
  const page: BridgeHost & { __MIREVAN__?: InstalledBridge; __mirevanDispatch?: (text: string) => void } = {
    webkit: {
      messageHandlers: {
        mirevan: {
          postMessage: async (posted: string | BridgeSlice) => {
            let text = posted as string;
            posts.push(Array.isArray(posted) ? 'slice' : String((JSON.parse(text) as { kind: unknown }).kind));
            if (Array.isArray(posted)) {
              slices.push(posted);
              const refused = refuseSlice?.(posted);
              if (refused) return JSON.stringify({ ok: false, error: refused });
              joined += posted[3];
              if (joined.length < posted[2]) return JSON.stringify({ ok: true, value: null });
              text = joined;
              joined = '';
            }
            const message = JSON.parse(text) as Record<string, unknown>;
            sent.push(message);
            return JSON.stringify(reply(message));
          },
        },
      },
    },
  };
  installBridge(page, 'main', { set_active_avatar: [40, 'avatarId'] }, slice);
  return { page, bridge: page.__MIREVAN__!, sent, slices, posts };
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
    installBridge(page, 'other', {}, 1024);
    expect(page.__MIREVAN__).toBe(bridge);
  });

  it('sends a message longer than a slice in slices, two at a time, never between the halves of a pair', async () => {
    const { bridge, sent, slices } = host((message) => ({ ok: true, value: message.command }), { slice: 16 });
    // The first pair across the end of the first slice.
    const prefix = JSON.stringify({ kind: 'invoke', command: 'set_language', args: '{"language":"' }).slice(0, -2);
    const pad = (((15 - prefix.length) % 16) + 16) % 16;
    const language = 'a'.repeat(pad) + '\u{1F600}cd'.repeat(20) + 'é\u{1F600}';
    const answer = bridge.core.invoke('set_language', { language });
    // The third slice waits for the shell's acknowledgement of the first.
    expect(slices).toHaveLength(2);
    await expect(answer).resolves.toBe('set_language');
    const text = JSON.stringify({ kind: 'invoke', command: 'set_language', args: JSON.stringify({ language }) });
    expect(slices.map((slice) => slice[3]).join('')).toBe(text);
    let at = 0;
    for (const [stream, start, length, part] of slices) {
      expect([stream, start, length]).toEqual([slices[0][0], at, text.length]);
      expect(part.length).toBeGreaterThan(0);
      expect(part.length).toBeLessThanOrEqual(16);
      expect(part.charCodeAt(part.length - 1) >= 0xd800 && part.charCodeAt(part.length - 1) <= 0xdbff).toBe(false);
      at += part.length;
    }
    expect(slices[(prefix.length + pad + 1) / 16 - 1][3]).toHaveLength(15);
    expect(sent).toEqual([{ kind: 'invoke', command: 'set_language', args: JSON.stringify({ language }) }]);
  });

  it('sends commands and events after a sliced message, and window requests at once', async () => {
    const { bridge, posts, sent } = host(undefined, { slice: 64 });
    const calls = [
      bridge.event.listen('x', () => undefined),
      bridge.core.invoke('big', { text: 'x'.repeat(300) }),
      bridge.core.invoke('small'),
      bridge.window.getCurrentWindow().setShape({ input: [] }),
      bridge.core.invoke('second', { text: 'y'.repeat(100) }),
      bridge.core.invoke('last'),
    ];
    await Promise.all(calls);
    expect(posts.slice(0, 3)).toEqual(['slice', 'slice', 'shape']);
    const afterFirst = posts.indexOf('invoke');
    expect(posts.slice(3, afterFirst).every((post) => post === 'slice')).toBe(true);
    expect(posts.slice(afterFirst, afterFirst + 2)).toEqual(['invoke', 'slice']);
    expect(posts.at(-1)).toBe('invoke');
    expect(sent.map((message) => message.command ?? message.kind)).toEqual(['shape', 'big', 'small', 'second', 'last']);
  });

  it('stops a sliced message at a refused slice, rejects it with the answer and goes on', async () => {
    const refused = 'invalid args `text` for command `big`: the arguments are larger than 20 bytes';
    const { bridge, slices, sent } = host(undefined, { slice: 64, refuseSlice: (slice) => (slice[1] > 0 ? refused : undefined) });
    const big = bridge.core.invoke('big', { text: 'x'.repeat(300) });
    const next = bridge.core.invoke('next');
    await expect(big).rejects.toBe(refused);
    await expect(next).resolves.toBeNull();
    // The slice in flight beside the refused one, and no more.
    expect(slices).toHaveLength(3);
    expect(sent.map((message) => message.command)).toEqual(['next']);
  });
});
