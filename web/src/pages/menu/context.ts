// The settings page's store as React sees it: one store per page, handed
// down through a context, read with selectors.

import { createContext, useContext } from 'react';
import { useStore } from 'zustand';
import type { MenuState, MenuStore } from './store';

export const MenuStoreContext = createContext<MenuStore | null>(null);

export function useMenuStore(): MenuStore {
  const store = useContext(MenuStoreContext);
  if (!store) throw new Error('the settings store is missing');
  return store;
}

export function useMenu<T>(selector: (state: MenuState) => T): T {
  return useStore(useMenuStore(), selector);
}
