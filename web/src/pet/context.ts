// The pet page's world in one object: the outside facilities it is given
// (clock, random source, storage, the shell bridge, the document, the frame
// request), the state record, the sanitised configuration with its tables,
// the loaded spritesheet and the layout engine. Every pet module takes this
// context instead of reaching for globals, so tests can build one with fakes.

import type { BridgeEventName, NativeInvoke, WindowShapeAnswer } from '../shared/bridge';
import { sanitizeConfig, type AppConfig } from '../shared/config';
import { emptySpriteFrameData, type SpriteFrameData, type SpriteImageLoader } from '../shared/spritesheet';
import { CaptureRectSaver, type KeyValueStorage } from './core/captureRect';
import type { LayoutRecord, LayoutTransaction } from './core/layout';
import type { LayoutEngine } from './core/layoutEngine';
import { createRandomTools, type RandomTools } from './core/random';
import type { CellMask, WindowShapeRects } from './core/shape';
import { createPetState, type PetState } from './core/state';
import { frameTable, layoutTable, platformTable, type FrameTable, type LayoutTable, type PlatformTable } from './core/tables';
import type { AttachmentImageTools } from './core/chat/attachments';
import type { World } from './core/world';
import type { PetElements } from './elements';
import { inertFeatures, type InstalledFeature, type PetFeatures } from './features';
import { StyleWriter } from './render';

export interface PetLog {
  debug(...args: unknown[]): void;
  warn(...args: unknown[]): void;
}

// The shell bridge as the pet page uses it. Without the shell every command
// resolves to nothing and every subscription is a no-op. Commands and their
// arguments are checked against the native table when the pages are built.
export interface PetBridge {
  invoke: NativeInvoke;
  listen(event: BridgeEventName, handler: (payload: unknown) => void): Promise<() => void>;
  emit(event: BridgeEventName, payload?: unknown): Promise<void>;
  convertFileSrc(path: string): string;
  // Rectangles in window points; null for the whole window; a part left
  // out stays as it is. Answers whether the shell draws the window to the
  // visible part (null when it does not say).
  setWindowShape(shape: {
    input?: WindowShapeRects['input'] | null;
    visible?: WindowShapeRects['visible'] | null;
  }): Promise<WindowShapeAnswer | null>;
}

export interface PetEnvironment {
  document: Document;
  window: Window;
  // Page time in milliseconds, on the same timeline as frame timestamps.
  clock: () => number;
  // What the chatter, bubbles and notifications draw from.
  random: () => number;
  // What the pet's movement draws from (where to walk, climb and jump, the
  // games): its own source, so a seeded page replays the same roaming.
  // Absent: the one above.
  motionRandom?: () => number;
  storage: KeyValueStorage | null;
  bridge: PetBridge;
  requestFrame: (callback: (now: number) => void) => unknown;
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  loadSpriteImage: SpriteImageLoader;
  // The bytes of a spritesheet, to tell whether its frames are known
  // already; null when they cannot be read. Without it every sheet's frames
  // are detected.
  readSpriteBytes?: (source: string) => Promise<ArrayBuffer | null>;
  // Reads, decodes and JPEG-encodes chosen image files; absent: the page's.
  attachmentImages?: AttachmentImageTools<File>;
  log: PetLog;
}

export interface PetContext {
  env: PetEnvironment;
  state: PetState;
  config: AppConfig;
  frame: FrameTable;
  layout: LayoutTable;
  platform: PlatformTable;
  nativeWorld: World | null;
  // The loaded sheet's frame data, and the drawn area of each frame keyed by
  // "row:column" (empty when unknown).
  sheet: SpriteFrameData;
  sheetMasks: Map<string, CellMask>;
  // The frame drawn last: its cell and how it is turned.
  spriteFrame: { row: number; column: number; mirror: number; rotation: number };
  elements: PetElements;
  render: StyleWriter;
  random: RandomTools;
  captureRect: CaptureRectSaver;
  // Each feature's face (inert until it is installed) and the installed
  // ones in order.
  features: PetFeatures;
  featureOrder: InstalledFeature[];
  // Set by the layout module when the context is assembled.
  engine: LayoutEngine | null;
  requestLayout(transaction?: LayoutTransaction): Promise<boolean>;
  // Wakes the frame loop when it sleeps (a resting pet); call it after
  // changing anything that needs frames from outside the loop.
  wake(): void;
  // The layout last written to the page (sent to the window or not), the
  // window shape parts last sent, whether the shell uses the drawn (visible)
  // part (only without a compositor; assumed until it says otherwise), and
  // the loop's layout throttle.
  appliedLayout: LayoutRecord | null;
  shapeKey: { input: string; visible: string };
  shapeDrawn: boolean;
  lastPhysicsLayoutAt: number;
}

export function createPetContext(env: PetEnvironment, elements: PetElements): PetContext {
  const config = sanitizeConfig();
  const frame = frameTable(config);
  return {
    env,
    state: createPetState(env.clock()),
    config,
    frame,
    layout: layoutTable(config),
    platform: platformTable(config),
    nativeWorld: null,
    sheet: emptySpriteFrameData(frame),
    sheetMasks: new Map(),
    spriteFrame: { row: 0, column: 0, mirror: 1, rotation: 0 },
    elements,
    render: new StyleWriter(env.document.documentElement?.style ?? null),
    random: createRandomTools(env.motionRandom ?? env.random),
    captureRect: new CaptureRectSaver(env.storage, env.log),
    features: inertFeatures(),
    featureOrder: [],
    engine: null,
    requestLayout: () => Promise.resolve(false),
    wake: () => undefined,
    appliedLayout: null,
    shapeKey: { input: '', visible: '' },
    shapeDrawn: true,
    lastPhysicsLayoutAt: 0,
  };
}
