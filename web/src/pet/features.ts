// The faces of the pet's features: what the frame loop and the layout ask
// of every feature, and what each feature offers the others. A feature is
// one module with an `install` that builds its face and registers it
// (`registerFeature`); boot.ts installs them in order. Until a feature is
// installed its face is the inert one below: it needs no frame, adds
// nothing to the layout and ignores what it is told, so a page (or a test)
// without it runs as a pet without that behaviour.

import type { GamePlatform } from './core/roam/edges';
import type { LayoutInput, LayoutRecord, Rect } from './core/layout';
import type { ChatterInputs } from './core/talk/chatter';
import type { World } from './core/world';

// What the loop and the layout ask of a feature, whatever of it the
// feature has.
export interface PetFeature {
  // Runs at the start of every frame, before the physics.
  beforePhysics?(now: number): void;
  // When the feature next needs a frame (`now` for every frame). `earlier`
  // is the earliest frame the features installed before it need.
  nextFrameAt?(now: number, earlier: number): number;
  // When it next needs a step that draws nothing on the page (the loop runs
  // it from a timer, at most once a display frame).
  nextStepAt?(now: number): number;
  // The least time between two frames while what it shows makes each one
  // costly (0: none).
  framePaceMs?(): number;
  // The rectangles it adds to the window's layout, and the placing of its
  // elements once a layout is applied.
  layoutRects?(world: World): Rect[];
  placeElements?(layout: LayoutRecord): void;
  // What a layout asks for the keyboard once it is applied.
  applyLayoutInput?(input: LayoutInput): void;
}

export interface BubbleFeature extends PetFeature {
  pointerEnter(): void;
  pointerLeave(): void;
  // A click or a key on the bubble.
  activate(event: MouseEvent | KeyboardEvent): void;
}

export interface ComposerFeature extends PetFeature {
  fileChosen(event: Event): void;
  inputKeyDown(event: KeyboardEvent): void;
}

export interface ChatterFeature extends PetFeature {
  // A free-mode rest began (the pet may chatter).
  restStarted(now: number): void;
  markUserInteraction(): void;
}

export interface ChatSessionsFeature extends PetFeature {
  load(): void | Promise<void>;
  refreshUi(): void;
  openDetail(sessionId: string): void;
  toggleHistory(): void;
}

export interface AskingFeature extends PetFeature {
  loadConfig(): Promise<void>;
  // A runtime the pet's question waits for is starting, or has started.
  runtimeStatus(payload: unknown): void;
  submit(event: SubmitEvent): void;
}

export interface ScreenTutorFeature extends PetFeature {
  // "pal-screen-tutor-cue" from the chat window.
  cue(payload: unknown): void;
}

export interface TalkFeature extends PetFeature {
  stepTeleport(delta: number, now: number): void;
  controlDouble(payload: unknown): void;
  playToggle(payload: unknown): void;
  playOptionState(payload: unknown): void;
  playGameMenuRequest(payload: unknown): void;
  selectPlayGame(payload: unknown): void;
  controlListenerStatus(payload: unknown): void;
  refreshControlPermissionStatus(): Promise<void>;
}

export interface NotificationsFeature extends PetFeature {
  start(): void;
  // The one feed fetch at boot, once the first frame is on screen.
  fetchAtBoot(): void;
  changed(payload: unknown): void;
  // What the rest chatter needs: the announcement to offer first, whether
  // unread items exist and their pressure (0..1).
  chatterInputs(): Pick<ChatterInputs, 'notificationCandidate' | 'hasUnread' | 'pressure'>;
}

export interface PointerFeature extends PetFeature {
  pointerDown(event: PointerEvent): void;
  pointerMove(event: PointerEvent): void;
  pointerUp(event: PointerEvent): void;
  contextMenu(event: MouseEvent): void;
  wheel(event: WheelEvent): void;
  globalPointer(payload: unknown): void;
}

export interface PlayFeature extends PetFeature {
  step(delta: number, now: number): void;
  keyDown(event: KeyboardEvent): void;
  keyUp(event: KeyboardEvent): void;
  palBlur(event: FocusEvent): void;
  windowBlur(event: FocusEvent): void;
  // Play keyboard focus: taken by a left press on the pet, given back by a
  // press outside it.
  focusKeyboard(): void;
  deactivateKeyboardFocus(): void;
  startResetHold(): void;
  cancelResetHold(force: boolean): void;
  completeResetHold(): void;
}

export interface GamesFeature extends PetFeature {
  framePaceMs(): number;
  // The course made when play begins (if none exists), the layer drawn,
  // the scoreboard texts, the progress reset on a game choice, and the
  // platforms as edges while the game is shown.
  ensureInitialized(): void;
  render(): void;
  updateHud(): void;
  resetProgress(options: { forceAttachToStart?: boolean }): void;
  platforms(): GamePlatform[];
  // The steps a play frame runs, each with its own time step and time
  // (one, or the fixed steps due of a game the shell draws); after them the
  // shell is sent what changed of the game.
  steps(delta: number, now: number): { delta: number; now: number }[];
  // Whether those steps run on the game's own step clock (a field game the
  // shell draws), whose times are not the page's.
  stepsOnOwnClock(): boolean;
  stepDynamics(delta: number, now: number): void;
  stepCollection(now: number): void;
  syncDrawing(): void;
  // A drag released in the basket game throws the pet with this velocity.
  releaseBasketThrow(velocityX: number, velocityY: number): void;
  collectibleSkinChanged(): void;
}

export interface RoamingFeature extends PetFeature {
  step(delta: number, now: number): void;
}

export interface PetFeatures {
  bubble: BubbleFeature;
  composer: ComposerFeature;
  chatter: ChatterFeature;
  chatSessions: ChatSessionsFeature;
  asking: AskingFeature;
  screenTutor: ScreenTutorFeature;
  talk: TalkFeature;
  play: PlayFeature;
  games: GamesFeature;
  roaming: RoamingFeature;
  notifications: NotificationsFeature;
  pointer: PointerFeature;
}

export type FeatureName = keyof PetFeatures;

const ignore = () => undefined;
const never = () => Number.POSITIVE_INFINITY;

// The faces of features not installed.
export function inertFeatures(): PetFeatures {
  return {
    bubble: { pointerEnter: ignore, pointerLeave: ignore, activate: ignore },
    composer: { fileChosen: ignore, inputKeyDown: ignore },
    chatter: { restStarted: ignore, markUserInteraction: ignore },
    chatSessions: { load: ignore, refreshUi: ignore, openDetail: ignore, toggleHistory: ignore },
    asking: { loadConfig: () => Promise.resolve(), runtimeStatus: ignore, submit: ignore },
    screenTutor: { cue: ignore },
    talk: {
      stepTeleport: ignore,
      controlDouble: ignore,
      playToggle: ignore,
      playOptionState: ignore,
      playGameMenuRequest: ignore,
      selectPlayGame: ignore,
      controlListenerStatus: ignore,
      refreshControlPermissionStatus: () => Promise.resolve(),
    },
    play: {
      step: ignore,
      keyDown: ignore,
      keyUp: ignore,
      palBlur: ignore,
      windowBlur: ignore,
      focusKeyboard: ignore,
      deactivateKeyboardFocus: ignore,
      startResetHold: ignore,
      cancelResetHold: ignore,
      completeResetHold: ignore,
    },
    games: {
      ensureInitialized: ignore,
      render: ignore,
      updateHud: ignore,
      resetProgress: ignore,
      platforms: () => [],
      steps: (delta, now) => [{ delta, now }],
      stepsOnOwnClock: () => false,
      stepDynamics: ignore,
      stepCollection: ignore,
      syncDrawing: ignore,
      releaseBasketThrow: ignore,
      collectibleSkinChanged: ignore,
      framePaceMs: () => 0,
    },
    roaming: { step: ignore, nextFrameAt: never },
    notifications: {
      start: ignore,
      fetchAtBoot: ignore,
      changed: ignore,
      chatterInputs: () => ({}),
    },
    pointer: {
      pointerDown: ignore,
      pointerMove: ignore,
      pointerUp: ignore,
      contextMenu: ignore,
      wheel: ignore,
      globalPointer: ignore,
    },
  };
}

// Where the features are kept: each by its name, and the installed ones in
// the order they were installed (the order the loop and the layout ask
// them in).
export interface FeatureHost {
  features: PetFeatures;
  featureOrder: InstalledFeature[];
}

export interface InstalledFeature {
  name: FeatureName;
  face: PetFeature;
}

// Makes `face` the feature's face; a feature installed again takes the
// place of its earlier face in the order.
export function registerFeature<K extends FeatureName>(host: FeatureHost, name: K, face: PetFeatures[K]): PetFeatures[K] {
  host.features[name] = face;
  const earlier = host.featureOrder.find((entry) => entry.name === name);
  if (earlier) earlier.face = face;
  else host.featureOrder.push({ name, face });
  return face;
}
