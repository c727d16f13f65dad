import { convertFileSrc, debugLog, emit, hideCurrentWindow, invoke, listen, mountPage } from '../../shared/runtime';
import { ChatWindowController } from './controller';
import { MurroChatPage } from './MurroChatPage';

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const controller = new ChatWindowController({
  bridge: {
    invoke: (command, args) => new Promise((resolve) => resolve(invoke(command, args))),
    listen: (event, handler) => listen(event, (message) => handler(message.payload)),
    emit,
    convertFileSrc: (path) => convertFileSrc(path),
    hideOwnWindow: hideCurrentWindow,
  },
  storage: pageStorage(),
  ids: {
    now: () => Date.now(),
    random: () => Math.random(),
    randomUUID: typeof crypto?.randomUUID === 'function' ? () => crypto.randomUUID() : undefined,
  },
  log: debugLog,
  nextFrame: (callback) => requestAnimationFrame(() => callback()),
});

mountPage('murro-chat', <MurroChatPage controller={controller} />);
