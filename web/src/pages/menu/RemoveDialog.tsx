// The avatar removal dialog: asks before an installed avatar is removed.

import * as Dialog from '@radix-ui/react-dialog';
import { translate, translateFormat } from '../../shared/runtime';
import { useMenu, useMenuStore } from './context';

export default function RemoveDialog() {
  const store = useMenuStore();
  const language = useMenu((state) => state.config.preferences.language);
  const avatar = useMenu((state) => state.avatars.find((entry) => entry.id === state.pendingRemoveAvatarId) ?? null);
  return (
    <Dialog.Root open={avatar !== null} onOpenChange={(open) => !open && store.getState().cancelRemoveAvatar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-[#02081766]" />
        <Dialog.Content
          data-remove-dialog=""
          className="fixed top-1/2 left-1/2 z-50 w-[300px] -translate-x-1/2 -translate-y-1/2 rounded-(--radius-panel) border border-(--color-shell-border) p-4 text-(--color-ink) shadow-(--shadow-shell)"
          style={{ background: 'var(--color-shell-background), var(--color-shell-backdrop)' }}
          // The page's own Escape handling cancels the removal, so that one
          // Escape never also hides the window.
          onEscapeKeyDown={(event) => event.preventDefault()}
        >
          <Dialog.Title className="m-0 text-[15px] font-black text-(--color-title)">
            {translate(language, 'confirm.removeTitle')}
          </Dialog.Title>
          <Dialog.Description className="mt-2 mb-4 text-[13px] font-semibold text-(--color-ink-muted)">
            {translateFormat(language, 'confirm.removeMessage', { name: avatar?.name ?? '' })}
          </Dialog.Description>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              data-confirm="cancel"
              className="h-8 cursor-pointer rounded-(--radius-button) border border-(--color-line) px-3 text-[12px] font-extrabold hover:bg-(--color-surface)"
              onClick={() => store.getState().cancelRemoveAvatar()}
            >
              {translate(language, 'confirm.cancel')}
            </button>
            <button
              type="button"
              data-confirm="delete"
              className="h-8 cursor-pointer rounded-(--radius-button) border border-(--color-danger) bg-(--color-danger-soft) px-3 text-[12px] font-extrabold text-(--color-danger)"
              onClick={() => void store.getState().confirmRemoveAvatar()}
            >
              {translate(language, 'confirm.delete')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
