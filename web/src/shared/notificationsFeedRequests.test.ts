// The feed requests against a loopback server written for the test: the
// bounded push stream, redirects held to the address rule, the size of a
// feed, and the items left out before a feed is handed in.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import {
  EventStreamParser,
  FetchEventStream,
  MAX_FEED_BYTES,
  MAX_FEED_ITEM_DEPTH,
  feedAddressAllowed,
  feedForIngest,
  fetchFeedDocument,
  fetchFeedJson,
  type FeedFetch,
  type FeedResponse,
} from './notificationsFeed';
import { globalTimers } from './notificationsFeedTestSupport';

const pageFetch: FeedFetch = (url, init) => fetch(url, init);

interface Server {
  url: string;
  requests: string[];
  closed: Promise<void>;
  close(): void;
}

const servers: Server[] = [];
afterEach(() => {
  for (const server of servers.splice(0)) server.close();
});

// A server on 127.0.0.1 whose answers the test writes; `closed` settles when
// a client drops its connection.
function serve(handler: (req: http.IncomingMessage, res: http.ServerResponse) => void): Promise<Server> {
  let markClosed: () => void = () => undefined;
  const closed = new Promise<void>((resolve) => (markClosed = resolve));
  const requests: string[] = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url ?? '');
    req.on('close', markClosed);
    res.on('close', markClosed);
    handler(req, res);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const entry: Server = {
        url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
        requests,
        closed,
        close: () => {
          server.closeAllConnections();
          server.close();
        },
      };
      servers.push(entry);
      resolve(entry);
    }),
  );
}

function waitFor<T>(check: () => T | undefined | false, what: string, timeoutMs = 20000): Promise<T> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const poll = () => {
      const value = check();
      if (value) return resolve(value);
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

function listen(stream: FetchEventStream) {
  const events: [string, unknown][] = [];
  for (const type of ['hello', 'feed-updated', 'error']) stream.addEventListener(type, (event) => events.push([type, event.data]));
  return events;
}

describe('push stream', { timeout: 60000 }, () => {
  it('drops a stream whose event grows past the limit, after the events before it', async () => {
    let written = 0;
    const server = await serve((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('event: hello\ndata: {"sequence":4}\n\n');
      // One endless line, as fast as the client takes it.
      const chunk = 'x'.repeat(64 * 1024);
      const more = () => {
        while (!res.destroyed && written < 300 * 1024 * 1024) {
          written += chunk.length;
          if (!res.write(chunk)) return void res.once('drain', more);
        }
      };
      res.write('data: ');
      more();
    });
    const stream = new FetchEventStream(pageFetch, `${server.url}/notifications/events`);
    const events = listen(stream);
    await waitFor(() => events.some(([type]) => type === 'error'), 'the stream error');
    expect(events).toEqual([
      ['hello', '{"sequence":4}'],
      ['error', undefined],
    ]);
    await server.closed;
    // The connection was dropped long before the whole event was sent.
    expect(written).toBeLessThan(32 * 1024 * 1024);
  });

  it('fails once on a refused status or an ended stream, and stays quiet once closed', async () => {
    const server = await serve((req, res) => {
      if (req.url === '/down') {
        res.writeHead(503);
        return void res.end();
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (req.url === '/ends') return void res.end('event: feed-updated\ndata: {"sequence":1}\n\n');
      res.write('event: hello\ndata: {}\n\n');
    });
    for (const path of ['/down', '/ends']) {
      const events = listen(new FetchEventStream(pageFetch, server.url + path));
      await waitFor(() => events.some(([type]) => type === 'error'), `the error of ${path}`);
      expect(events.filter(([type]) => type === 'error')).toHaveLength(1);
    }

    const open = new FetchEventStream(pageFetch, `${server.url}/open`);
    const events = listen(open);
    await waitFor(() => events.length > 0, 'hello');
    open.close();
    await server.closed;
    expect(events).toEqual([['hello', '{}']]);
  });

  it('parses events split anywhere, with comments, several data lines and any line break', () => {
    const seen: [string, string][] = [];
    const parser = new EventStreamParser(100, (type, data) => seen.push([type, data]));
    const text = ': keep-alive\r\nevent: hello\r\ndata: {"sequence":1}\r\n\r\ndata:a\rdata: b\r\rid: 7\nretry: 10\n\nevent: nothing\n\nevent: feed-updated\ndata\n\n';
    for (const size of [1, 2, 5, text.length]) {
      seen.length = 0;
      for (let at = 0; at < text.length; at += size) parser.push(text.slice(at, at + size));
      expect(seen, `chunks of ${size}`).toEqual([
        ['hello', '{"sequence":1}'],
        ['message', 'a\nb'],
        ['feed-updated', ''],
      ]);
    }
  });

  it('counts an event across its lines, and keep-alive comments not at all', () => {
    const parser = new EventStreamParser(20, () => undefined);
    for (let i = 0; i < 10; i += 1) parser.push(': a comment line of some length\n');
    parser.push('data: 0123456789\n\n');
    parser.push('data: 0123456789\n');
    expect(() => parser.push('data: 0123456789\n')).toThrow('an event of the stream is longer than 20 characters');
    expect(() => new EventStreamParser(20, () => undefined).push('x'.repeat(21))).toThrow('longer than 20 characters');
  });
});

describe('redirects', { timeout: 60000 }, () => {
  it('never follows a plain http address to another one', async () => {
    const elsewhere = await serve((_req, res) => res.end('{"items":[{"id":"planted"}]}'));
    const feed = await serve((_req, res) => {
      res.writeHead(302, { Location: `${elsewhere.url}/feed.json` });
      res.end();
    });
    await expect(fetchFeedJson(pageFetch, `${feed.url}/notifications/feed.json`, globalTimers, 20000, MAX_FEED_BYTES)).rejects.toThrow(
      'redirect refused: a plain http address is not followed to another address',
    );
    expect(feed.requests).toHaveLength(1);
    expect(elsewhere.requests).toHaveLength(0);
  });

  it('checks where a followed https address answered from before the answer is used', async () => {
    const modes: string[] = [];
    const answeredFrom =
      (url: string): FeedFetch =>
      async (_url, init) => {
        modes.push(init.redirect);
        return { status: 200, url, json: async () => ({ items: [] }) } satisfies FeedResponse;
      };
    const https = 'https://feed.example/notifications/feed.json';
    await expect(fetchFeedJson(answeredFrom('http://10.0.0.8:8080/feed.json?x=1'), https, globalTimers, 20000, MAX_FEED_BYTES)).rejects.toThrow(
      'redirect to http://10.0.0.8:8080 refused: plain http is allowed only for this computer',
    );
    await expect(fetchFeedJson(answeredFrom('https://cdn.example/feed.json'), https, globalTimers, 20000, MAX_FEED_BYTES)).resolves.toEqual({ items: [] });
    await expect(fetchFeedJson(answeredFrom('http://127.0.0.1:9/feed.json'), https, globalTimers, 20000, MAX_FEED_BYTES)).resolves.toEqual({ items: [] });
    expect(modes).toEqual(['follow', 'follow', 'follow']);
  });

  it.each([
    ['https://feed.example/x', true],
    ['http://127.0.0.1:8080/x', true],
    ['http://127.1.2.3/x', true],
    ['http://localhost:1/x', true],
    ['http://[::1]:8080/x', true],
    ['http://10.0.0.8/x', false],
    ['http://127.0.0.1.example/x', false],
    ['http://128.0.0.1/x', false],
    ['ftp://127.0.0.1/x', false],
    ['not an address', false],
  ])('takes %s as %s', (address, allowed) => {
    expect(feedAddressAllowed(address)).toBe(allowed);
  });

  // The native address rule reads the same table.
  const loopbackTable = JSON.parse(
    readFileSync(new URL('../../../tests/fixtures/shared/loopback_hosts.json', import.meta.url), 'utf8'),
  ) as { cases: { host: string; loopback: boolean }[] };
  it.each(loopbackTable.cases)('plain http to $host is this computer: $loopback', ({ host, loopback }) => {
    expect(feedAddressAllowed(`http://${host}:8080/feed.json`)).toBe(loopback);
  });
});

describe('feed size and items', { timeout: 60000 }, () => {
  it('refuses a feed larger than the native side takes, with or without a declared length', async () => {
    const big = JSON.stringify({ items: [{ id: 'a', body: { 'en-US': 'x'.repeat(MAX_FEED_BYTES) } }] });
    const server = await serve((req, res) => {
      if (req.url?.startsWith('/declared')) res.writeHead(200, { 'Content-Length': Buffer.byteLength(big) });
      else res.writeHead(200);
      res.end(big);
    });
    for (const path of ['/declared', '/chunked']) {
      await expect(fetchFeedJson(pageFetch, server.url + path, globalTimers, 20000, MAX_FEED_BYTES)).rejects.toThrow('the answer is larger than 4 MiB');
    }
  });

  it('leaves out items nested too deeply and hands in the others', async () => {
    const nested = (levels: number) => {
      let value: unknown = 'bottom';
      for (let i = 0; i < levels; i += 1) value = [value];
      return value;
    };
    const feed = {
      ttlSeconds: 60,
      items: [{ id: 'a' }, { id: 'deep', extra: nested(MAX_FEED_ITEM_DEPTH) }, { id: 'fine', extra: nested(MAX_FEED_ITEM_DEPTH - 1) }],
    };
    expect(feedForIngest(feed)).toEqual({ feed: { ttlSeconds: 60, items: [feed.items[0], feed.items[2]] }, leftOut: 1 });
    expect(feedForIngest({ items: [{ id: 'a' }] }).leftOut).toBe(0);
    expect(feedForIngest('not a feed')).toEqual({ feed: 'not a feed', leftOut: 0 });

    // A nesting far past what any parser's recursion takes.
    const server = await serve((_req, res) => res.end(`{"items":[{"id":"a"},{"id":"b","x":${'['.repeat(100000)}${']'.repeat(100000)}}]}`));
    const leftOut: number[] = [];
    const handedIn = await fetchFeedDocument(pageFetch, `${server.url}/feed.json`, globalTimers, (count) => leftOut.push(count));
    expect(handedIn).toEqual({ items: [{ id: 'a' }] });
    expect(leftOut).toEqual([1]);
  });
});
