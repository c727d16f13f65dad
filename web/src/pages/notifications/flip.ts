// The inbox list's items glide to where a change puts them (an item arriving
// above, one read and growing, the unread filter taking others away): after
// each render every item whose box moved or changed size is drawn at its old
// box and eased to its new one (a FLIP with Web Animations). Items new to the
// list play their entrance in CSS instead.

import { useLayoutEffect, useRef, type RefObject } from 'react';

// 200 ms, eased in and out, as the list's moves have always been.
export const ITEM_MOVE: KeyframeAnimationOptions = { duration: 200, easing: 'cubic-bezier(0.42, 0, 0.58, 1)' };

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The transform that draws a box laid out at `to` where `from` was, about its
// top left corner; null when nothing moved or changed size.
export function moveFrom(from: Box, to: Box): string | null {
  const dx = from.left - to.left;
  const dy = from.top - to.top;
  const sx = to.width > 0 ? from.width / to.width : 1;
  const sy = to.height > 0 ? from.height / to.height : 1;
  const still = (value: number, rest: number) => Math.abs(value - rest) < 0.5 / 100;
  if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5 && still(sx, 1) && still(sy, 1)) return null;
  return `translate(${dx}px, ${dy}px) scale(${sx}, ${sy})`;
}

// Where an item was last laid out, with the part of a move still playing: an
// item changed again mid-move starts from where it is drawn, not from its
// last layout.
function drawnBox(item: HTMLElement, laid: Box, moving: Animation | undefined): Box {
  if (!moving || moving.playState !== 'running') return laid;
  const drawn = new DOMMatrixReadOnly(getComputedStyle(item).transform);
  moving.cancel();
  return { left: laid.left + drawn.e, top: laid.top + drawn.f, width: laid.width * drawn.a, height: laid.height * drawn.d };
}

// Moves the items (children carrying `data-item-key`) of `list` after each render.
export function useListFlip(list: RefObject<HTMLElement | null>): void {
  const boxes = useRef(new Map<string, Box>());
  const moves = useRef(new WeakMap<HTMLElement, Animation>());
  useLayoutEffect(() => {
    const laidOut = new Map<string, Box>();
    for (const item of list.current?.querySelectorAll<HTMLElement>(':scope > [data-item-key]') ?? []) {
      const key = item.dataset.itemKey ?? '';
      const box = { left: item.offsetLeft, top: item.offsetTop, width: item.offsetWidth, height: item.offsetHeight };
      laidOut.set(key, box);
      const before = boxes.current.get(key);
      if (!before) continue;
      const transform = moveFrom(drawnBox(item, before, moves.current.get(item)), box);
      if (transform === null) continue;
      moves.current.set(item, item.animate([{ transform, transformOrigin: '0 0' }, { transform: 'none', transformOrigin: '0 0' }], ITEM_MOVE));
    }
    boxes.current = laidOut;
  });
}
