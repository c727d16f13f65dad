// References to the skeleton's elements, looked up once when the pet script
// starts. A missing element is null; every writer skips it.

const IDS = {
  stage: 'stage',
  pal: 'pal',
  sprite: 'pal-sprite',
  bubble: 'pal-say',
  bubbleText: 'pal-say-text',
  bubbleProgress: 'pal-bubble-progress',
  chatForm: 'pal-chat-form',
  chatAttach: 'pal-chat-attach',
  chatInput: 'pal-chat-input',
  chatFile: 'pal-chat-file',
  chatSend: 'pal-chat-send',
  chatStatus: 'pal-chat-status',
  chatIndicator: 'chat-session-indicator',
  chatHistory: 'chat-history',
  chatHistoryList: 'chat-history-list',
  playGameLayer: 'play-game-layer',
  playScoreboard: 'play-scoreboard',
  playScoreLabel: 'play-score-label',
  playScoreValue: 'play-score-value',
  playScoreHint: 'play-score-hint',
  playResetHold: 'play-hold-meter',
  teleportOrigin: 'teleport-origin',
  teleportDestination: 'teleport-destination',
} as const;

export type PetElements = { [K in keyof typeof IDS]: HTMLElement | null };

export function findPetElements(document: Document): PetElements {
  const found: Record<string, HTMLElement | null> = {};
  for (const [name, id] of Object.entries(IDS)) found[name] = document.getElementById(id);
  return found as PetElements;
}
