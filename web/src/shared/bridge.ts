// Access to the desktop shell's script bridge. Every function degrades to a
// harmless no-op when the page runs outside the shell (a plain browser, a
// test), so a page never throws because the shell is absent.

import type { BridgeEventName, NativeCommand, NativeCommandArgs, NativeCommandResults } from './generated/nativeCommands';

export type { BridgeEventName, NativeCommand, NativeCommandArgs, NativeCommandResults };

export type UnlistenFn = () => void;

// The arguments of a native command as `invoke` takes them: optional for a
// command whose keys are all optional.
export type InvokeArgs<C extends NativeCommand> =
  Record<string, never> extends NativeCommandArgs[C] ? [args?: NativeCommandArgs[C]] : [args: NativeCommandArgs[C]];

// A native command call as a module that is handed the bridge takes it:
// checked against the native table like `invoke`.
export type NativeInvoke = <C extends NativeCommand>(command: C, ...args: InvokeArgs<C>) => Promise<NativeResult<C>>;

// What a native command answers, as the native table describes it (unknown
// where it does not); nothing outside the shell.
export type NativeResult<C extends NativeCommand> = NativeCommandResults[C] | undefined;

// The commands that take no arguments at all.
export type CommandWithoutArgs = {
  [C in NativeCommand]: NativeCommandArgs[C] extends Record<string, never> ? C : never;
}[NativeCommand];

export interface BridgeEvent<T = unknown> {
  event: BridgeEventName;
  payload: T;
}

export interface ShapeRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Which parts of the window the page shows: `input` takes the pointer (an
// empty list lets every click through), `visible` is drawn at all (used only
// on desktops without a compositor). null means the whole window.
export interface WindowShape {
  input?: ShapeRect[] | null;
  visible?: ShapeRect[] | null;
}

export interface ShellWindowHandle {
  label: string;
  startDragging(): Promise<void>;
  // Hides the page's own window (the shell keeps it for the next show).
  hide?(): Promise<void>;
  setShape?(shape: WindowShape): Promise<unknown>;
}

// The shell's answer to a shape: whether it draws the window only within
// the `visible` shape (true while no compositor runs). The same payload
// comes with the "mirevan-window-shape-drawn" event when that changes.
export interface WindowShapeAnswer {
  drawn: boolean;
}

export const WINDOW_SHAPE_DRAWN_EVENT: BridgeEventName = 'mirevan-window-shape-drawn';

// The answer read from a reply or an event payload; null when it holds none.
export function windowShapeAnswer(value: unknown): WindowShapeAnswer | null {
  if (typeof value !== 'object' || value === null) return null;
  const drawn = (value as { drawn?: unknown }).drawn;
  return typeof drawn === 'boolean' ? { drawn } : null;
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

interface ShellBridge {
  core?: {
    invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
    convertFileSrc?: (path: string, protocol?: string) => string;
  };
  event?: {
    listen?: (event: string, handler: (event: BridgeEvent) => void) => Promise<UnlistenFn>;
    emit?: (event: string, payload?: unknown) => Promise<void>;
    emitTo?: (label: string, event: string, payload?: unknown) => Promise<void>;
  };
  dialog?: {
    open?: (options?: OpenDialogOptions) => Promise<string | string[] | null>;
  };
  window?: {
    getCurrentWindow?: () => ShellWindowHandle;
  };
}

function shellBridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as { __MIREVAN__?: ShellBridge }).__MIREVAN__;
}

export const isShell: boolean = shellBridge() !== undefined;

// Calls a native command; the command and its arguments are checked against
// the native command table when the pages are built.
export function invoke<C extends NativeCommand>(command: C, ...[args]: InvokeArgs<C>): Promise<NativeResult<C>> {
  return send<NativeResult<C>>(command, (args ?? {}) as Record<string, unknown>);
}

function send<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const call = shellBridge()?.core?.invoke;
  if (!call) return Promise.resolve(undefined as T);
  return call(command, args) as Promise<T>;
}

export function listen<T = unknown>(event: BridgeEventName, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const subscribe = shellBridge()?.event?.listen;
  if (!subscribe) return Promise.resolve(() => {});
  return subscribe(event, handler as (event: BridgeEvent) => void);
}

export function emit(event: BridgeEventName, payload?: unknown): Promise<void> {
  const send = shellBridge()?.event?.emit;
  if (!send) return Promise.resolve();
  return send(event, payload);
}

export function emitTo(label: string, event: BridgeEventName, payload?: unknown): Promise<void> {
  const send = shellBridge()?.event?.emitTo;
  if (!send) return Promise.resolve();
  return send(label, event, payload);
}

export function convertFileSrc(path: string, protocol = 'asset'): string {
  const convert = shellBridge()?.core?.convertFileSrc;
  if (!convert) return path;
  return convert(path, protocol);
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null | undefined> {
  const bridge = shellBridge();
  const open = bridge?.dialog?.open;
  if (open) return open(options);
  if (bridge?.core?.invoke) return send('plugin:dialog|open', { options });
  return Promise.resolve(undefined);
}

export function setWindowShape(shape: WindowShape): Promise<void> {
  return shapeWindow(shape).then(() => undefined);
}

// The same, resolving to the shell's answer (null without one).
export function shapeWindow(shape: WindowShape): Promise<WindowShapeAnswer | null> {
  const handle = getCurrentWindow();
  if (!handle?.setShape) return Promise.resolve(null);
  return handle.setShape(shape).then(windowShapeAnswer);
}

export function getCurrentWindow(): ShellWindowHandle | null {
  const current = shellBridge()?.window?.getCurrentWindow;
  if (!current) return null;
  return current();
}

// Hides the page's own window; rejects where the shell offers pages no hide.
export async function hideCurrentWindow(): Promise<void> {
  const handle = getCurrentWindow();
  if (typeof handle?.hide !== 'function') throw new Error('the window handle cannot hide the window');
  await handle.hide();
}
