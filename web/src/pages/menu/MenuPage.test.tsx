// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MenuStoreContext } from './context';
import { StatusPill } from './MenuPage';
import { createMenuStore, type MenuDeps, type MenuStore } from './store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The pill's entrances and exits as the page asks for them; an exit ends
// when the test finishes it.
interface Played {
  text: string;
  keyframes: Keyframe[];
  finish(): void;
}
let played: Played[] = [];
const realAnimate = HTMLElement.prototype.animate;

beforeEach(() => {
  played = [];
  HTMLElement.prototype.animate = function animate(this: HTMLElement, keyframes: Keyframe[] | PropertyIndexedKeyframes | null) {
    const animation = { onfinish: null as (() => void) | null };
    played.push({ text: this.textContent ?? '', keyframes: keyframes as Keyframe[], finish: () => animation.onfinish?.() });
    return animation as unknown as Animation;
  };
});

let root: Root | undefined;
let host: HTMLElement | undefined;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  HTMLElement.prototype.animate = realAnimate;
});

function renderPill(): MenuStore {
  const api = new Proxy({}, { get: () => () => Promise.resolve(null) }) as MenuDeps['api'];
  const store = createMenuStore({ api, listen: () => Promise.resolve(() => {}), storage: null, events: null, openWindow: () => null, isShell: true });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <MenuStoreContext.Provider value={store}>
        <StatusPill />
      </MenuStoreContext.Provider>,
    ),
  );
  return store;
}

const pills = () => [...host!.querySelectorAll('[role="status"]')].map((pill) => pill.textContent);
const fadesIn = (entry: Played) => entry.keyframes[0].opacity === 0;

describe('the status pill', () => {
  it('comes in, and a replaced status leaves before the next comes in', () => {
    const store = renderPill();
    act(() => store.getState().setStatus('Saved', false));
    expect(pills()).toEqual(['Saved']);
    expect(played.map((entry) => [entry.text, fadesIn(entry)])).toEqual([['Saved', true]]);

    act(() => store.getState().setStatus('Upload failed', true));
    act(() => store.getState().setStatus('Still failing', true));
    // One pill at a time: the old one is leaving, the new ones wait.
    expect(pills()).toEqual(['Saved']);
    expect(played.map((entry) => [entry.text, fadesIn(entry)])).toEqual([['Saved', true], ['Saved', false]]);

    act(() => played[1].finish());
    // The status current when the exit ends comes in.
    expect(pills()).toEqual(['Still failing']);
    expect(host!.querySelector('[role="status"]')!.getAttribute('data-status')).toBe('error');
    expect(played.map((entry) => [entry.text, fadesIn(entry)]).at(-1)).toEqual(['Still failing', true]);
  });

  it('leaves when the status is cleared, and shows nothing for an empty text', () => {
    const store = renderPill();
    act(() => store.getState().setStatus('', false));
    expect(pills()).toEqual([]);
    act(() => store.getState().setStatus('Saved', false));
    act(() => store.getState().clearStatus());
    expect(pills()).toEqual(['Saved']);
    act(() => played.at(-1)!.finish());
    expect(pills()).toEqual([]);
  });
});
