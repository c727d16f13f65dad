import { convertFileSrc, debugLog, emit, hideCurrentWindow, invoke, keepPageWhile, listen, mountPage } from '../../shared/runtime';
import { ChatWindowController } from './controller';
import { keepChatDraft } from './draft';
import { MurroChatPage } from './MurroChatPage';

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const storage = pageStorage();
const controller = new ChatWindowController({
  bridge: {
    invoke: (command, ...args) => new Promise((resolve) => resolve(invoke(command, ...args))),
    listen: (event, handler) => listen(event, (message) => handler(message.payload)),
    emit,
    convertFileSrc: (path) => convertFileSrc(path),
    hideOwnWindow: hideCurrentWindow,
  },
  storage,
  ids: {
    now: () => Date.now(),
    random: () => Math.random(),
    randomUUID: typeof crypto?.randomUUID === 'function' ? () => crypto.randomUUID() : undefined,
  },
  log: debugLog,
  nextFrame: (callback) => requestAnimationFrame(() => callback()),
});

keepChatDraft(controller, storage, { keepPageWhile });

mountPage('murro-chat', <MurroChatPage controller={controller} />);
