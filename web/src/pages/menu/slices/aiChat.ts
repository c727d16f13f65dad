// The AI chat panel's slice: the AI chat settings as the page keeps them
// (without any token), the provider, its program and the tool restriction.
// They are saved apart from the configuration, with their own command and
// their own event.

import { AI_CHAT_CONFIG_CHANGED_EVENT, aiSettingsPatch, isAiProvider } from '../../../shared/aiProviders';
import { aiChatConfigView, currentProvider, currentProviderSettings, toolSkillCallsDisabled, type AiChatConfigView } from '../aiChatView';
import type { PanelSlice, SliceAccess, SliceKit } from './kit';

export interface AiChatState {
  view: AiChatConfigView | null;
  // A save of the program's path is under way.
  saving: boolean;

  setProvider(provider: string): Promise<void>;
  setToolSkillRestriction(value: boolean): Promise<void>;
  saveSettings(input: { externalBinary: string }): Promise<void>;
}

export function createAiChatSlice(kit: SliceKit, slice: SliceAccess<AiChatState>): PanelSlice<AiChatState> {
  const { api } = kit;

  const showView = (answer: unknown) => {
    const view = aiChatConfigView(answer);
    if (view) slice.patch({ view });
  };

  const load = () =>
    api
      .getAiChatConfig()
      .then((answer) => slice.patch({ view: aiChatConfigView(answer) }))
      .catch((error: unknown) => kit.fail('murro.settingsUnavailable', error));

  const state: AiChatState = {
    view: null,
    saving: false,

    async setProvider(provider) {
      if (!isAiProvider(provider) || provider === currentProvider(slice.own().view)) return;
      try {
        showView(await api.setAiChatConfig(aiSettingsPatch(provider)));
        kit.setStatus(kit.text('murro.providerSaved', { value: provider }), false);
      } catch (error) {
        kit.fail('murro.providerSaveFailed', error);
      }
    },

    async setToolSkillRestriction(value) {
      const { view } = slice.own();
      if (value === toolSkillCallsDisabled(currentProviderSettings(view))) return;
      const provider = currentProvider(view);
      try {
        showView(await api.setAiChatConfig(aiSettingsPatch(provider, { disableToolSkillCalls: value })));
        kit.setStatus(kit.text('murro.toolRestrictionSaved'), false);
      } catch (error) {
        kit.fail('murro.toolRestrictionSaveFailed', error);
      }
    },

    async saveSettings({ externalBinary }) {
      if (slice.own().saving) return;
      const provider = currentProvider(slice.own().view);
      const path = externalBinary.trim();
      if (!path && provider === 'vantorix') {
        kit.setStatus(kit.text('murro.binaryRequired'), true);
        return;
      }
      slice.patch({ saving: true });
      try {
        showView(
          await api.setAiChatConfig(aiSettingsPatch(provider, { runtimeMode: 'external_binary', externalBinary: path })),
        );
        kit.setStatus(
          provider === 'vantorix'
            ? kit.text('murro.vantorixRestartRequired')
            : kit.text('murro.settingsSaved', { provider }),
          false,
        );
      } catch (error) {
        kit.fail('murro.settingsSaveFailed', error);
      } finally {
        slice.patch({ saving: false });
      }
    },
  };

  return {
    state,
    load,
    refresh: load,
    // The AI chat settings changed elsewhere (the chat window's or the
    // composer's provider command, say).
    events: [[AI_CHAT_CONFIG_CHANGED_EVENT, showView]],
    busy: () => slice.own().saving,
  };
}
