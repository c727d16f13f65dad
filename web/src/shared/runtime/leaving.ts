// What a page shows while a part of it plays its leaving animation (CSS)
// before it goes or gives way to the next one.

import { useCallback, useLayoutEffect, useRef, useState, type AnimationEvent } from 'react';

export interface Leaving<T> {
  // What to show: the latest value, or the one leaving until its animation ends.
  shown: T;
  // True while `shown` plays its leaving animation.
  leaving: boolean;
  // The shown element's `onAnimationEnd`: once its leaving animation is over,
  // the latest value takes its place (and plays its entrance as it mounts).
  onAnimationEnd: (event: AnimationEvent<Element>) => void;
}

// `value` is what the page wants shown; `replaces` says whether it can take
// the place of what is shown at once (by default only the same value can).
// When it cannot, the old value stays shown, marked as leaving, until the
// animation of its element ends.
export function useLeaving<T>(value: T, replaces: (next: T, shown: T) => boolean = Object.is): Leaving<T> {
  const [shown, setShown] = useState(value);
  const leaving = !replaces(value, shown);
  if (!leaving && shown !== value) setShown(value);
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  const onAnimationEnd = useCallback((event: AnimationEvent<Element>) => {
    // An animation of an element inside ends too: only the element's own counts.
    if (event.target === event.currentTarget) setShown(latest.current);
  }, []);
  return { shown: leaving ? shown : value, leaving, onAnimationEnd };
}

// A `replaces` for a part that is there or not (a dialog, a popover): it
// opens, or moves, at once; only its closing plays the leaving animation.
export function onlyClosingLeaves<T>(next: T, shown: T): boolean {
  return Boolean(next) || !shown;
}
