// The quick-start guide opens once for a new user. The pet page's shell runs
// this check when the pet script reports it is ready, or after a fallback
// delay if it never does. An older version recorded a finished guide in the
// web view's storage; that flag is migrated into the configuration and
// removed.

import type { NativeInvoke } from '../../shared/bridge';
import { sanitizeConfig } from '../../shared/config';
import type { KeyValueStorage } from './captureRect';

export const LEGACY_ONBOARDING_KEY = 'mirevan.onboarding.v1';
export const PET_READY_EVENT = 'mirevan:legacy-ready';

interface Log {
  debug(...args: unknown[]): void;
}

export interface OnboardingDeps {
  invoke: NativeInvoke;
  storage: KeyValueStorage | null;
  log: Log;
}

function legacyFlagDone(deps: OnboardingDeps): boolean {
  try {
    return deps.storage?.getItem(LEGACY_ONBOARDING_KEY) === 'done';
  } catch (error) {
    deps.log.debug('Legacy onboarding check skipped:', error);
    return false;
  }
}

function removeLegacyFlag(deps: OnboardingDeps): void {
  try {
    deps.storage?.removeItem(LEGACY_ONBOARDING_KEY);
  } catch (error) {
    deps.log.debug('Legacy onboarding cleanup skipped:', error);
  }
}

// True when the guide should open.
export async function shouldOpenOnboarding(deps: OnboardingDeps): Promise<boolean> {
  let config;
  try {
    config = sanitizeConfig(await deps.invoke('get_config'));
  } catch (error) {
    deps.log.debug('Onboarding config check skipped:', error);
    return !legacyFlagDone(deps);
  }
  if (config.onboarding.help_done) {
    removeLegacyFlag(deps);
    return false;
  }
  if (!legacyFlagDone(deps)) return true;
  try {
    await deps.invoke('set_onboarding_help_done', { helpDone: true });
  } catch (error) {
    deps.log.debug('Legacy onboarding migration skipped:', error);
    return false;
  }
  removeLegacyFlag(deps);
  return false;
}

export interface OnboardingSchedule extends OnboardingDeps {
  windowsLike: boolean;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  // Subscribes once to the pet script's ready signal; returns the
  // unsubscribe function.
  onPetReady(callback: () => void): () => void;
}

// Starts the once-per-load check; returns the function that cancels what is
// still pending (the subscription and both timers).
export function startOnboarding(deps: OnboardingSchedule): () => void {
  let checked = false;
  let fallbackTimer: unknown = null;
  let openTimer: unknown = null;

  const check = async () => {
    if (checked) return;
    checked = true;
    let open = false;
    try {
      open = await shouldOpenOnboarding(deps);
    } catch (error) {
      deps.log.debug('Onboarding check skipped:', error);
    }
    if (!open) return;
    if (fallbackTimer !== null) {
      deps.clearTimer(fallbackTimer);
      fallbackTimer = null;
    }
    openTimer = deps.setTimer(
      () => {
        openTimer = null;
        deps.invoke('open_help_window').catch((error: unknown) => deps.log.debug('Onboarding auto-open skipped:', error));
      },
      deps.windowsLike ? 1400 : 500,
    );
  };

  const unsubscribe = deps.onPetReady(() => void check());
  fallbackTimer = deps.setTimer(
    () => {
      fallbackTimer = null;
      void check();
    },
    deps.windowsLike ? 5200 : 1800,
  );

  return () => {
    unsubscribe();
    if (fallbackTimer !== null) deps.clearTimer(fallbackTimer);
    if (openTimer !== null) deps.clearTimer(openTimer);
    fallbackTimer = null;
    openTimer = null;
  };
}
