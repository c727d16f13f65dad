// The language panel's slice: the language the pages speak.

import type { PanelSlice, SliceKit } from './kit';

export interface LanguageState {
  setLanguage(language: string): Promise<void>;
}

export function createLanguageSlice(kit: SliceKit): PanelSlice<LanguageState> {
  return {
    state: {
      async setLanguage(language) {
        // The whole page switches before the command answers; the status
        // speaks the chosen language.
        kit.optimistic('preferences', { language });
        const chosen = kit.config().preferences.language;
        try {
          kit.applyConfig(await kit.api.setLanguage(language));
          kit.setStatus(kit.text('language.saved', undefined, chosen), false);
        } catch (error) {
          kit.fail('language.saveFailed', error, chosen);
        }
      },
    },
  };
}
