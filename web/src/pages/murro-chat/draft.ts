// What the chat window keeps across its page being released while hidden
// (the shell builds the page again on the next show): the text typed and
// not sent. The selected session is kept by the session store already. A
// page with a question under way is never released: its answer still has
// to land in its session.

import type { KeyValueStorage } from '../../shared/chatSessions';
import type { ChatWindowController } from './controller';

export const CHAT_DRAFT_KEY = 'mirevan.chat.draft.v1';

interface DraftHooks {
  keepPageWhile(check: () => boolean): () => void;
}

// Puts a saved draft into an empty composer, then saves every change of the
// composer's text. Returns the function that stops.
export function keepChatDraft(controller: ChatWindowController, storage: KeyValueStorage | null, hooks: DraftHooks): () => void {
  try {
    const saved = storage?.getItem(CHAT_DRAFT_KEY) ?? null;
    if (saved && !controller.getState().input) controller.setInput(saved);
  } catch {
    // No storage: the draft lives as long as the page.
  }
  let last = controller.getState().input;
  const unsubscribe = controller.subscribe(() => {
    const input = controller.getState().input;
    if (input === last) return;
    last = input;
    try {
      if (input) storage?.setItem(CHAT_DRAFT_KEY, input);
      else storage?.removeItem(CHAT_DRAFT_KEY);
    } catch {
      // A full or missing storage keeps the draft in the page only.
    }
  });
  const release = hooks.keepPageWhile(() => controller.getState().busy);
  return () => {
    unsubscribe();
    release();
  };
}
