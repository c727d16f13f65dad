// The AI providers as every page names them: their ids, their display
// names, the words that mean one, the endpoint in a settings view, and the
// failures that mean a provider is not set up. Pure.

import type { BridgeEventName } from './bridge';
import type { AiChatConfigPatch, AiProviderId, AiProviderPatch } from './generated/nativeCommands';

export const AI_PROVIDERS = ['vantorix', 'openclaw', 'hermes', 'opencode', 'claude_code', 'codex', 'codex_desktop'] as const;
export type AiProvider = (typeof AI_PROVIDERS)[number];

// The list is the shell's: the build fails here when the two differ.
const SAME_AS_THE_SHELLS: [AiProvider, AiProviderId] extends [AiProviderId, AiProvider] ? true : never = true;
void SAME_AS_THE_SHELLS;

// A change of the AI settings: the provider chosen, and with settings, the
// provider's own settings changed.
export function aiSettingsPatch(provider: AiProvider, settings?: AiProviderPatch): AiChatConfigPatch {
  return settings ? { provider, [provider]: settings } : { provider };
}

// The provider a settings view without one stands for.
export const DEFAULT_AI_PROVIDER: AiProvider = 'vantorix';

// Sent by the native side with the AI chat settings view whenever they were
// saved, whichever window saved them.
export const AI_CHAT_CONFIG_CHANGED_EVENT = 'pal-ai-chat-config-changed' satisfies BridgeEventName;

const DISPLAY_NAMES: Record<AiProvider, string> = {
  vantorix: 'Vantorix',
  openclaw: 'OpenClaw',
  hermes: 'Hermes',
  opencode: 'OpenCode',
  claude_code: 'Claude Code',
  codex: 'Codex',
  codex_desktop: 'Codex Desktop',
};

export function isAiProvider(value: unknown): value is AiProvider {
  return typeof value === 'string' && (AI_PROVIDERS as readonly string[]).includes(value);
}

// Unknown ids read as "Vantorix".
export function providerDisplayName(provider: unknown): string {
  return isAiProvider(provider) ? DISPLAY_NAMES[provider] : DISPLAY_NAMES.vantorix;
}

const PROVIDER_ALIASES: Record<string, AiProvider> = {
  claude: 'claude_code',
  claudecode: 'claude_code',
  codexapp: 'codex_desktop',
  codex_app: 'codex_desktop',
  codexdesktop: 'codex_desktop',
};

// "/provider" values: lower-cased, "-" and white-space runs made "_", a few
// spoken forms accepted; null when no provider is meant.
export function providerFromWord(value: string): AiProvider | null {
  const word = value.toLowerCase().replace(/[-\s]+/g, '_');
  const provider = PROVIDER_ALIASES[word] ?? word;
  return isAiProvider(provider) ? provider : null;
}

// The endpoint of one provider in an AI settings view (one member per
// provider); "" when it has none.
export function providerEndpoint(view: unknown, provider: string): string {
  if (typeof view !== 'object' || view === null) return '';
  const entry = (view as Record<string, unknown>)[provider];
  if (typeof entry !== 'object' || entry === null) return '';
  const endpoint = (entry as Record<string, unknown>).endpoint;
  return typeof endpoint === 'string' ? endpoint : '';
}

// The provider set-up failures of the AI chat, found in any letter case.
const SETUP_ERROR_MARKERS = [
  'ai agent setup problem',
  'configure ai runtime',
  'binary path',
  'path could not find',
  'runtime process could not be started',
  'hermes runtime folder',
];

export function isAgentSetupError(message: string): boolean {
  const lower = message.toLowerCase();
  return SETUP_ERROR_MARKERS.some((marker) => lower.includes(marker));
}
