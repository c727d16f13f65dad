// The pal panel's slice: the installed avatars, the active one, its size,
// facing and bubble, uploads and removals, and the avatar generator.

import { debugLog, isPlainObject } from '../../../shared/runtime';
import { normalizeAvatarList, type AvatarInfo } from '../../../shared/avatar';
import type { PanelSlice, SliceAccess, SliceKit } from './kit';

// Where the avatar generator lives when the shell cannot open it.
export const CUSTOM_AVATAR_PAGE_URL = 'https://mirevan.app/';

// What an uploaded file must offer.
export interface UploadFile {
  name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface PalState {
  avatars: AvatarInfo[];
  // The avatar whose removal waits for the user's answer.
  pendingRemoveAvatarId: string | null;

  selectAvatar(id: string): Promise<boolean>;
  uploadAvatar(file: UploadFile): Promise<void>;
  requestRemoveAvatar(id: string): void;
  cancelRemoveAvatar(): void;
  confirmRemoveAvatar(): Promise<void>;
  setAvatarSize(size: number): void;
  setBubbleStyle(scale: number, textSize: number): void;
  setAvatarFacing(value: string): Promise<void>;
  openCustomizeAvatar(): Promise<void>;
}

export interface PalDeps {
  openWindow: (url: string) => unknown;
  isShell: boolean;
}

export function createPalSlice(kit: SliceKit, slice: SliceAccess<PalState>, deps: PalDeps): PanelSlice<PalState> {
  const { api } = kit;
  let uploading = false;

  const applyAvatars = (answer: unknown) => {
    if (answer !== undefined && answer !== null) slice.patch({ avatars: normalizeAvatarList(answer) });
  };

  // The configuration and the avatars read again together (an avatar was
  // installed or removed).
  const reload = async () => {
    const [config, avatars] = await Promise.all([api.getConfig().catch(() => null), api.listAvatars().catch(() => null)]);
    kit.applyConfig(config);
    applyAvatars(avatars);
  };

  const state: PalState = {
    avatars: normalizeAvatarList([]),
    pendingRemoveAvatarId: null,

    async selectAvatar(id) {
      try {
        kit.applyConfig(await api.setActiveAvatar(id));
        kit.setStatus(kit.text('pal.switched'), false);
        return true;
      } catch (error) {
        kit.fail('pal.switchFailed', error);
        return false;
      }
    },

    async uploadAvatar(file) {
      kit.setStatus(kit.text('pal.installing'), false);
      let installed: unknown;
      uploading = true;
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        installed = await api.uploadAvatar(file.name, bytes);
        await reload();
      } catch (error) {
        kit.fail('pal.uploadFailed', error);
        return;
      } finally {
        uploading = false;
      }
      const id = isPlainObject(installed) ? installed.id : undefined;
      if (typeof id !== 'string') return;
      // "Installed" only once the new avatar is the active one; a failed
      // switch leaves its own error shown.
      if (await slice.own().selectAvatar(id)) kit.setStatus(kit.text('pal.installedStatus'), false);
    },

    requestRemoveAvatar(id) {
      slice.patch({ pendingRemoveAvatarId: id });
    },

    cancelRemoveAvatar() {
      slice.patch({ pendingRemoveAvatarId: null });
    },

    async confirmRemoveAvatar() {
      const id = slice.own().pendingRemoveAvatarId;
      slice.patch({ pendingRemoveAvatarId: null });
      if (id === null) return;
      try {
        kit.applyConfig(await api.removeAvatar(id));
        await reload();
        kit.setStatus(kit.text('pal.removed'), false);
      } catch (error) {
        kit.fail('pal.removeFailed', error);
      }
    },

    setAvatarSize(size) {
      kit.debouncedSave('size', 'avatar', { size }, () => api.setAvatarSize(size), 'pal.sizeSaveFailed');
    },

    setBubbleStyle(scale, textSize) {
      kit.debouncedSave(
        'bubble',
        'layout',
        { bubble_scale: scale, bubble_text_size: textSize },
        () => api.setBubbleStyle(scale, textSize),
        'pal.bubbleSaveFailed',
      );
    },

    async setAvatarFacing(value) {
      if (value === kit.config().avatar.base_facing) return;
      kit.optimistic('avatar', { base_facing: value });
      try {
        kit.applyConfig(await api.setAvatarBaseFacing(value));
        const side = kit.text(value === 'left' ? 'pal.left' : 'pal.right');
        kit.setStatus(kit.text('pal.faceSaved', { value: side }), false);
      } catch (error) {
        kit.fail('pal.faceSaveFailed', error);
      }
    },

    async openCustomizeAvatar() {
      let failure: unknown;
      if (deps.isShell) {
        try {
          await api.openCustomAvatarUrl();
          return;
        } catch (error) {
          failure = error;
        }
      }
      let opened: unknown = null;
      try {
        opened = deps.openWindow(CUSTOM_AVATAR_PAGE_URL);
      } catch (error) {
        debugLog('Avatar generator window refused:', error);
      }
      if (!opened && failure !== undefined) kit.fail('pal.customizeOpenFailed', failure);
    },
  };

  return {
    state,
    load: () =>
      api
        .listAvatars()
        .then((answer) => slice.patch({ avatars: normalizeAvatarList(answer) }))
        .catch((error: unknown) => debugLog('Avatar list unavailable:', error)),
    refresh: () =>
      api
        .listAvatars()
        .catch(() => null)
        .then(applyAvatars),
    busy: () => uploading,
  };
}
