// Decorative loops that change only a few times a second and then rest.
//
// Without a GPU the web view composites the whole window on the CPU for
// every frame that shows a change, so the cost of an animation is its frame
// count, not the size of what moves: a small glyph bobbing at the display
// rate kept most of a core busy. Every loop here is therefore shown in whole
// frames of `FRAME_MS`, and all loops of one illustration start together
// with durations and delays that are whole numbers of frames, so their
// changes fall on the same instants: the page paints at most
// 1000 / `FRAME_MS` times a second, however many loops run. A loop plays for
// about `PLAY_MS` and then rests in its pose, unless it is endless (an
// indicator of work going on); it plays again when it is mounted again.
//
// The loops are paused Web Animations that one page timer moves on at each
// frame's instant (`playOnFrameClock`). A running animation, even one whose
// stepped easing changes nothing between its steps, keeps the engine asking
// for a frame at every refresh of the display: the web process, the
// program's refresh monitor and the message queues between them woke at the
// display rate for as long as the loops played.

import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';

export const FRAME_MS = 125;
export const PLAY_MS = 7500;

// One cycle of a loop. The first keyframe is the element's resting pose
// (its own style), so a loop that ends leaves it where it stands.
export interface LoopSpec {
  keyframes: Keyframe[];
  // Length of one cycle and wait before the first, in ms; both are rounded
  // to whole frames.
  duration: number;
  delay?: number;
  // Shown in frames of this many ms (a whole number of `FRAME_MS`, so that
  // it stays on the shared instants), for a loop that needs fewer frames.
  frameMs?: number;
  // Repeats for as long as it plays instead of resting after `PLAY_MS`.
  endless?: boolean;
}

// Whole frames in `ms`, at least `least`.
function frames(ms: number, least: number): number {
  return Math.max(least, Math.round(ms / FRAME_MS));
}

// Timing of a loop: the cycle shown in whole frames (a step easing over the
// whole cycle; the keyframes keep their own easing), repeated for about
// `PLAY_MS`, at least once.
export function loopTiming(spec: LoopSpec): KeyframeAnimationOptions {
  const frame = frames(spec.frameMs ?? FRAME_MS, 1) * FRAME_MS;
  const count = Math.max(1, Math.round(spec.duration / frame));
  const duration = count * frame;
  return {
    duration,
    delay: frames(spec.delay ?? 0, 0) * FRAME_MS,
    iterations: spec.endless ? Infinity : Math.max(1, Math.round(PLAY_MS / duration)),
    easing: `steps(${count})`,
  };
}

// The one clock of the page's loops: a timer on the instants of the frame
// grid (multiples of `FRAME_MS` on the page's clock) that moves every
// paused loop to its time, drops the loops that ended and stops when none
// is left.
interface ClockedLoop {
  animation: Animation;
  // The grid instant its time counts from.
  start: number;
  // Its time once it has ended (Infinity for an endless loop).
  end: number;
}

const clocked = new Set<ClockedLoop>();
let nextTick: ReturnType<typeof setTimeout> | undefined;
// The start shared by every loop that begins in the same task (one render
// mounts a whole illustration): they keep the same instants even when a
// grid instant passes while they are being set up.
let taskStart: number | undefined;

function gridInstant(time: number): number {
  return Math.round(time / FRAME_MS) * FRAME_MS;
}

function scheduleTick(): void {
  if (nextTick !== undefined || clocked.size === 0) return;
  const now = performance.now();
  const next = (Math.floor(now / FRAME_MS) + 1) * FRAME_MS;
  nextTick = setTimeout(tick, next - now);
}

function tick(): void {
  nextTick = undefined;
  const instant = gridInstant(performance.now());
  for (const loop of clocked) {
    const time = Math.max(0, instant - loop.start);
    if (time >= loop.end) {
      // Ended: the element is back in its own style, its resting pose.
      loop.animation.cancel();
      clocked.delete(loop);
    } else {
      loop.animation.currentTime = time;
    }
  }
  scheduleTick();
}

// Plays `keyframes` on `element` with `timing` on the page's frame clock;
// the returned function stops it.
function playOnFrameClock(element: HTMLElement, keyframes: Keyframe[], timing: KeyframeAnimationOptions): () => void {
  const animation = element.animate(keyframes, timing);
  animation.pause();
  if (taskStart === undefined) {
    taskStart = Math.ceil(performance.now() / FRAME_MS) * FRAME_MS;
    queueMicrotask(() => {
      taskStart = undefined;
    });
  }
  animation.currentTime = 0;
  const iterations = timing.iterations ?? 1;
  const end = Number.isFinite(iterations) ? (timing.delay ?? 0) + Number(timing.duration) * iterations : Infinity;
  const loop: ClockedLoop = { animation, start: taskStart, end };
  clocked.add(loop);
  scheduleTick();
  return () => {
    clocked.delete(loop);
    animation.cancel();
    if (clocked.size === 0 && nextTick !== undefined) {
      clearTimeout(nextTick);
      nextTick = undefined;
    }
  };
}

// The once-only fade of an element that would otherwise come and go.
const FADE_IN: Keyframe[] = [{ opacity: 0 }, { opacity: 1 }];
const FADE_IN_TIMING: KeyframeAnimationOptions = { duration: 300, easing: 'ease-out' };

export interface LoopProps {
  spec: LoopSpec;
  // Whether the loop plays; otherwise the element rests in its pose.
  moving: boolean;
  // When resting, fade in once (for elements whose loop comes and goes).
  fadeWhenStill?: boolean;
  as?: 'span' | 'div';
  className?: string;
  style?: CSSProperties;
  // Hidden from assistive technology (a purely decorative element).
  decorative?: boolean;
  children?: ReactNode;
}

// An element that plays `spec` while `moving`.
export function Loop(props: LoopProps) {
  const { spec, moving, fadeWhenStill = false, as: Tag = 'span', className, style, decorative = false, children } = props;
  const [element, setElement] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!element || typeof element.animate !== 'function') return undefined;
    if (moving) return playOnFrameClock(element, spec.keyframes, loopTiming(spec));
    if (!fadeWhenStill) return undefined;
    const fade = element.animate(FADE_IN, FADE_IN_TIMING);
    return () => fade.cancel();
  }, [element, moving, fadeWhenStill, spec]);
  return (
    <Tag ref={setElement} className={className} style={style} aria-hidden={decorative ? 'true' : undefined}>
      {children}
    </Tag>
  );
}
