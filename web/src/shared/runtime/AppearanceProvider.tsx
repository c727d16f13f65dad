// Applies the dark or light theme to the document. A fixed `appearance`
// wins; without one the provider follows the configuration: it reads it once
// and then follows every "pal-config-changed".

import { createContext, useContext, useEffect, useLayoutEffect, useState, type ReactNode } from 'react';
import { appAppearance, sanitizePageConfig, type AppAppearance } from '../config';
import { coreApi } from './coreApi';
import { useBridgeEvent } from './hooks';
import { debugLog } from './log';

const AppearanceContext = createContext<AppAppearance>('dark');

// The effective appearance of the nearest provider.
export function useAppearance(): AppAppearance {
  return useContext(AppearanceContext);
}

export interface AppearanceProviderProps {
  appearance?: string;
  children?: ReactNode;
}

function configAppearance(config: unknown): AppAppearance {
  return sanitizePageConfig(config ?? {}).preferences.appearance;
}

function ConfigAppearanceFollower({ onChange }: { onChange: (appearance: AppAppearance) => void }) {
  useEffect(() => {
    let alive = true;
    coreApi
      .getConfig()
      .then((config) => {
        if (alive) onChange(configAppearance(config));
      })
      .catch((error: unknown) => debugLog('Appearance config fetch skipped:', error));
    return () => {
      alive = false;
    };
  }, [onChange]);
  useBridgeEvent<unknown>('pal-config-changed', (payload) => onChange(configAppearance(payload)), 'Appearance listener skipped:');
  return null;
}

export function AppearanceProvider({ appearance, children }: AppearanceProviderProps) {
  const fixed = appearance === undefined ? undefined : appAppearance(appearance);
  const [own, setOwn] = useState<AppAppearance>(() => fixed ?? 'dark');
  const effective = fixed ?? own;

  useLayoutEffect(() => {
    const root = document.documentElement;
    root.dataset.appearance = effective;
    root.style.colorScheme = effective;
  }, [effective]);

  return (
    <AppearanceContext.Provider value={effective}>
      {fixed === undefined && <ConfigAppearanceFollower onChange={setOwn} />}
      {children}
    </AppearanceContext.Provider>
  );
}
