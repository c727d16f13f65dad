// Window dragging from a page: a primary-button press on a draggable area asks
// the shell to move the window with the pointer. Presses on controls stay
// with the controls.

import { getCurrentWindow } from '../bridge';
import { debugLog } from './log';

const NOT_DRAGGABLE = 'button, input, textarea, select, [data-no-drag]';

// Whether a press on `target` belongs to a control (or an element marked
// "data-no-drag") rather than to the draggable area around it.
export function isDragExcluded(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') {
    const parent = (target as Node | null)?.parentElement;
    return parent ? isDragExcluded(parent) : false;
  }
  return (target as Element).closest(NOT_DRAGGABLE) !== null;
}

interface PressLike {
  button: number;
  target: EventTarget | null;
}

// Starts a window drag for a primary-button press outside any control. Does
// nothing outside the shell (there is no window handle there).
export function startWindowDrag(event: PressLike): boolean {
  if (event.button !== 0 || isDragExcluded(event.target)) return false;
  let handle;
  try {
    handle = getCurrentWindow();
  } catch (error) {
    debugLog('Window drag skipped:', error);
    return false;
  }
  if (!handle) return false;
  new Promise<void>((resolve) => resolve(handle.startDragging())).catch((error: unknown) =>
    debugLog('Window drag skipped:', error),
  );
  return true;
}
