// The AI chat settings as the settings page keeps them. Only the fields the
// page reads are copied out of an answer, so a token that an answer might
// carry by mistake never reaches the page's state or its inputs.

import { AI_PROVIDERS, DEFAULT_AI_PROVIDER, isAiProvider, type AiProvider } from '../../shared/aiProviders';
import { isPlainObject } from '../../shared/runtime';

export interface ProviderConfigView {
  runtimeMode?: string;
  externalBinary?: string | null;
  endpoint?: string;
  hasToken?: boolean;
  disableToolSkillCalls?: boolean;
  status?: string;
  statusMessage?: string;
}

export type AiChatConfigView = { provider?: string } & Partial<Record<AiProvider, ProviderConfigView>>;

export interface ProviderChoice {
  id: AiProvider;
  // The short label of the choice.
  label: string;
  // The name in the panel's subtitle and in the file chooser's title.
  displayName: string;
  // The program looked for on PATH; none for the two that take a folder or a bundle.
  binary?: string;
}

export const PROVIDER_CHOICES: readonly ProviderChoice[] = Object.freeze([
  { id: 'vantorix', label: 'Tavi', displayName: 'Vantorix' },
  { id: 'openclaw', label: 'Open', displayName: 'OpenClaw', binary: 'openclaw' },
  { id: 'hermes', label: 'Hermes', displayName: 'Hermes', binary: 'hermes' },
  { id: 'opencode', label: 'OpenCode', displayName: 'OpenCode', binary: 'opencode' },
  { id: 'claude_code', label: 'Claude', displayName: 'Claude Code', binary: 'claude' },
  { id: 'codex', label: 'Codex', displayName: 'Codex', binary: 'codex' },
  { id: 'codex_desktop', label: 'Codex App', displayName: 'Codex Desktop' },
]);

export function providerChoice(id: string): ProviderChoice | undefined {
  return PROVIDER_CHOICES.find((choice) => choice.id === id);
}

function providerView(value: unknown): ProviderConfigView | undefined {
  if (!isPlainObject(value)) return undefined;
  const view: ProviderConfigView = {};
  if (typeof value.runtimeMode === 'string') view.runtimeMode = value.runtimeMode;
  if (typeof value.externalBinary === 'string' || value.externalBinary === null) view.externalBinary = value.externalBinary;
  if (typeof value.endpoint === 'string') view.endpoint = value.endpoint;
  if (typeof value.hasToken === 'boolean') view.hasToken = value.hasToken;
  if (typeof value.disableToolSkillCalls === 'boolean') view.disableToolSkillCalls = value.disableToolSkillCalls;
  if (typeof value.status === 'string') view.status = value.status;
  if (typeof value.statusMessage === 'string') view.statusMessage = value.statusMessage;
  return view;
}

// The view of a `get_ai_chat_config` or `set_ai_chat_config` answer; null
// for an answer that is not an object.
export function aiChatConfigView(answer: unknown): AiChatConfigView | null {
  if (!isPlainObject(answer)) return null;
  const view: AiChatConfigView = {};
  if (typeof answer.provider === 'string') view.provider = answer.provider;
  for (const id of AI_PROVIDERS) {
    const entry = providerView(answer[id]);
    if (entry) view[id] = entry;
  }
  return view;
}

// The provider in use: the view's, else the default.
export function currentProvider(view: AiChatConfigView | null): AiProvider {
  return isAiProvider(view?.provider) ? view.provider : DEFAULT_AI_PROVIDER;
}

export function currentProviderSettings(view: AiChatConfigView | null): ProviderConfigView {
  const id = currentProvider(view);
  return (isAiProvider(id) ? view?.[id] : undefined) ?? {};
}

// Tools and skills are disabled unless the settings say otherwise.
export function toolSkillCallsDisabled(settings: ProviderConfigView): boolean {
  return settings.disableToolSkillCalls ?? true;
}
