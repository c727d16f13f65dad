// The privacy panel's slice: whether the pet may capture the screen.

import type { PanelSlice, SliceKit } from './kit';

export interface PrivacyState {
  setScreenCaptureAllowed(allowed: boolean): Promise<void>;
}

export function createPrivacySlice(kit: SliceKit): PanelSlice<PrivacyState> {
  return {
    state: {
      async setScreenCaptureAllowed(allowed) {
        kit.optimistic('privacy', { allow_screen_capture: allowed });
        try {
          kit.applyConfig(await kit.api.setScreenCaptureAllowed(allowed));
          kit.setStatus(kit.text(kit.config().privacy.allow_screen_capture ? 'privacy.allowed' : 'privacy.blocked'), false);
        } catch (error) {
          kit.fail('privacy.saveFailed', error);
        }
      },
    },
  };
}
