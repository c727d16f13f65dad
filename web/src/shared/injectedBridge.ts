// The script the shell injects at document start into every page of one
// window. It defines `window.__MIREVAN__`, the object `bridge.ts` reads, and
// `window.__mirevanDispatch`, through which the shell delivers events. The
// build turns this module into the script text the shell embeds
// (buildBridgeScript.mjs); nothing in the pages imports it.
//
// Requests go to the shell as one JSON text; answers come back as a JSON
// envelope {ok, value} or {ok: false, error}, so a rejected call carries the
// command's error text itself. Command arguments travel as their own JSON
// text so that the shell can stream large byte lists without a tree.
//
// A text longer than the slice length goes in slices [stream, at, length,
// text] (the message's number, where the slice starts and the whole length
// in UTF-16 units, and the slice), no more than two of them waiting for the
// shell's acknowledgement: WebKit takes a message from the page on the
// shell's main thread, and a slice takes it a few milliseconds where a whole
// upload held it for seconds. The last slice's answer is the message's.

import type { BridgeEvent, OpenDialogOptions, WindowShape } from './bridge';

// Per command: the largest arguments text it takes in bytes, and the name of
// its first argument (for the refusal text).
export type ArgumentLimits = Record<string, [number, string]>;

export type BridgeSlice = [stream: number, at: number, length: number, text: string];

interface ScriptMessageHandler {
  postMessage(message: string | BridgeSlice): Promise<string>;
}

export interface BridgeHost {
  webkit?: { messageHandlers?: { mirevan?: ScriptMessageHandler } };
  __MIREVAN__?: unknown;
}

type Handler = (event: BridgeEvent) => void;

// `slice`: the longest text sent in one message, in UTF-16 units.
export function installBridge(host: BridgeHost, label: string, limits: ArgumentLimits, slice: number): void {
  'use strict';
  if (host.__MIREVAN__) return;
  const handler = host.webkit?.messageHandlers?.mirevan;
  if (!handler) return;

  // Commands and events reach the shell in the order the page sends them:
  // those sent while a message goes in slices wait for its last slice.
  // Window requests (`ordered` false) never wait.
  let slicing = false;
  let streams = 0;
  const behind: (() => void)[] = [];

  function post(message: Record<string, unknown>, ordered = true): Promise<unknown> {
    return send(JSON.stringify(message), ordered).then((reply) => {
      const answer = JSON.parse(reply) as { ok: boolean; value?: unknown; error?: unknown };
      if (answer.ok) return answer.value === null ? null : answer.value;
      throw answer.error;
    });
  }

  function send(text: string, ordered: boolean): Promise<string> {
    if (!ordered || (!slicing && text.length <= slice)) return handler!.postMessage(text);
    if (slicing) return new Promise((resolve) => behind.push(() => resolve(send(text, true))));
    return sendSliced(text);
  }

  // At most this many slices wait for the shell's acknowledgement: the
  // next goes while the shell takes the last, and WebKit hands the shell no
  // more than these at once.
  const inFlight = 2;

  async function sendSliced(text: string): Promise<string> {
    slicing = true;
    streams += 1;
    const stream = streams;
    // Right after the last slice is posted (or the message failed), the
    // messages sent meanwhile go in order, until one goes in slices.
    let sent = false;
    const posted = () => {
      if (sent) return;
      sent = true;
      slicing = false;
      while (!slicing && behind.length > 0) behind.shift()!();
    };
    // A refused slice ends the message with the shell's answer.
    const refused = (answer: string) => (JSON.parse(answer) as { ok?: unknown }).ok !== true;
    const waiting: Promise<string>[] = [];
    try {
      for (let at = 0; ; ) {
        let end = Math.min(text.length, at + slice);
        // Never between the halves of a surrogate pair.
        if (end < text.length && end - at > 1) {
          const unit = text.charCodeAt(end - 1);
          if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
        }
        const reply = handler!.postMessage([stream, at, text.length, text.slice(at, end)]);
        if (end === text.length) {
          posted();
          for (const acknowledged of waiting) {
            const answer = await acknowledged;
            if (refused(answer)) return answer;
          }
          return await reply;
        }
        waiting.push(reply);
        if (waiting.length >= inFlight) {
          const answer = await waiting.shift()!;
          if (refused(answer)) return answer;
        }
        at = end;
      }
    } finally {
      posted();
    }
  }

  const listeners = new Map<string, Set<{ handler: Handler }>>();

  function dispatch(text: string): void {
    let message: { event: BridgeEvent['event']; payload: unknown };
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    Array.from(handlers).forEach((entry) => {
      try {
        entry.handler({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error('event handler failed:', error);
      }
    });
  }

  Object.defineProperty(host, '__mirevanDispatch', { value: dispatch });

  const bridge = {
    core: Object.freeze({
      invoke(command: unknown, args?: unknown): Promise<unknown> {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          return post({ kind: 'invoke', command: String(command), bytesPayload: true });
        }
        const text: string | undefined = JSON.stringify(args === undefined ? {} : args);
        const name = String(command);
        // [bytes, first argument]: a text longer than the command's limit in
        // UTF-16 units is longer in UTF-8 bytes too. The command is named
        // before the arguments, so the shell can check them unread as well.
        const limit = Object.prototype.hasOwnProperty.call(limits, name) ? limits[name] : null;
        if (limit && text !== undefined && text.length > limit[0]) {
          return Promise.reject(
            'invalid args `' + limit[1] + '` for command `' + name + '`: the arguments are larger than ' + limit[0] + ' bytes',
          );
        }
        return post({ kind: 'invoke', command: name, args: text === undefined ? '{}' : text });
      },
      convertFileSrc(path: string, protocol?: string): string {
        return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
      },
    }),
    event: Object.freeze({
      listen(event: unknown, fn: Handler): Promise<() => void> {
        const entry = { handler: fn };
        const key = String(event);
        if (!listeners.has(key)) listeners.set(key, new Set());
        listeners.get(key)!.add(entry);
        return Promise.resolve(() => {
          const set = listeners.get(key);
          if (set) set.delete(entry);
        });
      },
      emit(event: unknown, payload?: unknown): Promise<void> {
        return post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }).then(() => {});
      },
      emitTo(target: unknown, event: unknown, payload?: unknown): Promise<void> {
        return post({
          kind: 'emit',
          target: String(target),
          event: String(event),
          payload: payload === undefined ? null : payload,
        }).then(() => {});
      },
    }),
    dialog: Object.freeze({
      open: (options?: OpenDialogOptions) => post({ kind: 'dialog', options: options || {} }, false),
    }),
    window: Object.freeze({
      getCurrentWindow() {
        return Object.freeze({
          label,
          startDragging: () => post({ kind: 'drag' }, false).then(() => {}),
          hide: () => post({ kind: 'hide' }, false).then(() => {}),
          // Tells the shell which parts of the window the page shows:
          // {input: rects | null, visible: rects | null}, in CSS pixels.
          // Answers {drawn: bool}: whether the visible part is used.
          setShape(shape?: WindowShape) {
            const message: Record<string, unknown> = { kind: 'shape' };
            if (shape && 'input' in shape) message.input = shape.input;
            if (shape && 'visible' in shape) message.visible = shape.visible;
            return post(message, false);
          },
        });
      },
    }),
  };
  Object.defineProperty(host, '__MIREVAN__', { value: Object.freeze(bridge) });
}
