// Decorative loops that change only a few times a second and then rest.
//
// Without a GPU every frame that shows a change costs the web view work
// beyond what moves (a composite of the whole window, or a repaint sent to
// the shell), so the cost of an animation is mostly its frame count: a
// small glyph bobbing at the display rate kept most of a core busy. Every loop here is therefore shown in whole
// frames of `FRAME_MS`, and all loops of one illustration start together
// with durations and delays that are whole numbers of frames, so their
// changes fall on the same instants: the page paints at most
// 1000 / `FRAME_MS` times a second, however many loops run. A loop plays for
// about `PLAY_MS` and then rests in its pose, unless it is endless (an
// indicator of work going on); it plays again when it is mounted again.
//
// The loops are no animations the engine knows of: each loop's pose at each
// of its frames is worked out once from its keyframes, and one page timer on
// the frame grid writes a pose into the element's style at each instant,
// only where the drawn value changes: a frame that changes nothing asks the
// engine for nothing, and no animation object is left for the engine to run.
// Whatever makes a change, WebKit keeps the display link running for about
// 0.4 s after it, so how often the loops change, not how, sets their cost.

import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';

export const FRAME_MS = 125;
export const PLAY_MS = 7500;

// One cycle of a loop. The first keyframe is the element's resting pose
// (its own style), so a loop that ends leaves it where it stands. Keyframes
// set `transform`, `opacity` or a colour (by its CSS name); the values of
// one property move number by number, so its keyframes list the same
// functions in the same order (a bare 0 takes the unit of the other end).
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
  // Rests after about this many ms instead of `PLAY_MS` (at least one cycle).
  playMs?: number;
}

// The style a loop writes at one frame: property -> value.
export type Pose = Readonly<Record<string, string>>;

// A loop worked out frame by frame: the pose of each frame of one cycle,
// the length of a frame, the wait before the first cycle and the time it
// ends (Infinity for an endless loop), all in ms.
export interface LoopPlan {
  frameMs: number;
  poses: Pose[];
  delay: number;
  end: number;
  // Every property some pose writes.
  properties: string[];
}

// Whole frames in `ms`, at least `least`.
function frames(ms: number, least: number): number {
  return Math.max(least, Math.round(ms / FRAME_MS));
}

// Timing functions by name, and cubic-bezier(x1, y1, x2, y2).
const NAMED_EASINGS: Record<string, [number, number, number, number]> = {
  ease: [0.25, 0.1, 0.25, 1],
  'ease-in': [0.42, 0, 1, 1],
  'ease-out': [0, 0, 0.58, 1],
  'ease-in-out': [0.42, 0, 0.58, 1],
};

function cubicBezier(x1: number, y1: number, x2: number, y2: number): (t: number) => number {
  const axis = (a: number, b: number) => (s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
  const x = axis(x1, x2);
  const y = axis(y1, y2);
  return (t) => {
    if (t <= 0 || t >= 1) return t;
    // x grows with s on [0, 1]: halve the interval until it holds t.
    let low = 0;
    let high = 1;
    for (let i = 0; i < 30; i += 1) {
      const middle = (low + high) / 2;
      if (x(middle) < t) low = middle;
      else high = middle;
    }
    return y((low + high) / 2);
  };
}

export function easingFunction(easing: string | undefined): (t: number) => number {
  const name = (easing ?? 'linear').trim();
  if (name === 'linear') return (t) => t;
  const named = NAMED_EASINGS[name];
  if (named) return cubicBezier(...named);
  const bezier = /^cubic-bezier\(([^)]*)\)$/.exec(name);
  const points = bezier?.[1].split(',').map(Number);
  if (points?.length === 4 && points.every(Number.isFinite)) return cubicBezier(points[0], points[1], points[2], points[3]);
  throw new Error(`loop easing not supported: ${name}`);
}

// A value cut into its numbers (with their units) and the text between.
const NUMBER = /(-?(?:\d+\.?\d*|\.\d+))(px|%|deg)?/g;

function splitValue(value: string): { text: string[]; numbers: number[]; units: string[] } {
  const text: string[] = [];
  const numbers: number[] = [];
  const units: string[] = [];
  let last = 0;
  for (const match of value.matchAll(NUMBER)) {
    text.push(value.slice(last, match.index));
    numbers.push(Number(match[1]));
    units.push(match[2] ?? '');
    last = match.index + match[0].length;
  }
  text.push(value.slice(last));
  return { text, numbers, units };
}

// Few digits, so that a value that holds is written the same way each time.
function formatNumber(value: number): string {
  return String(Math.round(value * 1000) / 1000);
}

// The value `share` of the way from `from` to `to`: number by number where
// both list the same functions, else `from` up to half way and `to` after.
export function mixValues(from: string, to: string, share: number): string {
  const a = splitValue(from);
  const b = splitValue(to);
  const mixable =
    a.numbers.length === b.numbers.length &&
    a.text.every((text, index) => text === b.text[index]) &&
    a.units.every((unit, index) => unit === b.units[index] || (unit === '' && a.numbers[index] === 0) || (b.units[index] === '' && b.numbers[index] === 0));
  if (!mixable) return share < 0.5 ? from : to;
  let out = a.text[0];
  a.numbers.forEach((number, index) => {
    const unit = a.units[index] || b.units[index];
    out += formatNumber(number + (b.numbers[index] - number) * share) + unit + a.text[index + 1];
  });
  return out;
}

// `values` written alike: where they list the same functions, a bare 0
// takes the unit the others give that number, so that a value that holds
// is the same text from one frame to the next.
function withUnits(values: string[]): string[] {
  const parts = values.map(splitValue);
  const same = parts.every((part) => part.numbers.length === parts[0].numbers.length && part.text.every((text, index) => text === parts[0].text[index]));
  if (!same) return values;
  const units = parts[0].units.map((_, index) => parts.find((part) => part.units[index] !== '')?.units[index] ?? '');
  return parts.map((part) =>
    part.numbers.reduce((out, number, index) => out + formatNumber(number) + (part.units[index] || units[index]) + part.text[index + 1], part.text[0]),
  );
}

// The offsets of `keyframes`: given ones kept, the first and last at 0 and
// 1 when not given, the others spread evenly between their neighbours.
function keyframeOffsets(keyframes: Keyframe[]): number[] {
  const offsets = keyframes.map((keyframe, index) =>
    typeof keyframe.offset === 'number' ? keyframe.offset : index === 0 ? 0 : index === keyframes.length - 1 ? 1 : NaN,
  );
  let known = 0;
  for (let index = 1; index < offsets.length; index += 1) {
    if (Number.isNaN(offsets[index])) continue;
    for (let gap = known + 1; gap < index; gap += 1) {
      offsets[gap] = offsets[known] + ((offsets[index] - offsets[known]) * (gap - known)) / (index - known);
    }
    known = index;
  }
  return offsets;
}

const SKIPPED_KEYS = new Set(['offset', 'easing', 'composite']);

// The pose at `progress` (0 to 1) through one cycle of `keyframes`: each
// property between the two of its keyframes around `progress`, eased with
// the first one's easing.
function poseAt(keyframes: Keyframe[], offsets: number[], progress: number): Pose {
  const pose: Record<string, string> = {};
  const properties = new Set(keyframes.flatMap((keyframe) => Object.keys(keyframe).filter((key) => !SKIPPED_KEYS.has(key))));
  for (const property of properties) {
    const given = keyframes.flatMap((keyframe, index) =>
      keyframe[property] === undefined || keyframe[property] === null ? [] : [{ offset: offsets[index], value: String(keyframe[property]), easing: keyframe.easing }],
    );
    const values = withUnits(given.map((stop) => stop.value));
    const stops = given.map((stop, index) => ({ ...stop, value: values[index] }));
    let index = 0;
    while (index < stops.length - 2 && stops[index + 1].offset <= progress) index += 1;
    const from = stops[index];
    const to = stops[Math.min(index + 1, stops.length - 1)];
    const span = to.offset - from.offset;
    const share = span > 0 ? Math.min(1, Math.max(0, (progress - from.offset) / span)) : 1;
    pose[property] = mixValues(from.value, to.value, easingFunction(from.easing)(share));
  }
  return pose;
}

// A loop worked out frame by frame: one cycle in whole frames (its shape
// sampled at the start of each frame; the keyframes keep their own easing),
// repeated for about `PLAY_MS` (or its own `playMs`), at least once.
export function loopPlan(spec: LoopSpec): LoopPlan {
  const frameMs = frames(spec.frameMs ?? FRAME_MS, 1) * FRAME_MS;
  const count = Math.max(1, Math.round(spec.duration / frameMs));
  const cycle = count * frameMs;
  const delay = frames(spec.delay ?? 0, 0) * FRAME_MS;
  const iterations = spec.endless ? Infinity : Math.max(1, Math.round((spec.playMs ?? PLAY_MS) / cycle));
  const offsets = keyframeOffsets(spec.keyframes);
  const poses = Array.from({ length: count }, (_, frame) => poseAt(spec.keyframes, offsets, frame / count));
  return { frameMs, poses, delay, end: delay + cycle * iterations, properties: Object.keys(poses[0] ?? {}) };
}

// The pose of `plan` `time` ms after it started, or null where the element
// shows its own style (before the first cycle and after the last).
export function planPose(plan: LoopPlan, time: number): Pose | null {
  if (time < plan.delay || time >= plan.end) return null;
  return plan.poses[Math.floor((time - plan.delay) / plan.frameMs) % plan.poses.length];
}

// The one clock of the page's loops: a timer on the instants of the frame
// grid (multiples of `FRAME_MS` on the page's clock) that writes every
// loop's pose, drops the loops that ended and stops when none is left.
interface ClockedLoop {
  element: HTMLElement;
  plan: LoopPlan;
  // The grid instant its time counts from.
  start: number;
  // The element's own inline value of each property the loop writes.
  own: Record<string, string>;
  // What the loop wrote last, property by property.
  written: Record<string, string>;
  // The element's own `will-change`, given back when the loop ends.
  ownWillChange: string;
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

// Writes `pose` (or the element's own style for null), only the values
// that differ from what the element shows.
function draw(loop: ClockedLoop, pose: Pose | null): void {
  for (const property of loop.plan.properties) {
    const value = pose?.[property] ?? loop.own[property];
    if (loop.written[property] === value) continue;
    loop.element.style.setProperty(property, value);
    loop.written[property] = value;
  }
}

// The properties a loop gives its element a layer for.
const LAYERED_PROPERTIES = new Set(['transform', 'opacity']);

// Gives the element back its own style and its own layer.
function release(loop: ClockedLoop): void {
  draw(loop, null);
  loop.element.style.willChange = loop.ownWillChange;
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
    if (time >= loop.plan.end) {
      // Ended: the element is back in its own style, its resting pose.
      release(loop);
      clocked.delete(loop);
    } else {
      draw(loop, planPose(loop.plan, time));
    }
  }
  scheduleTick();
}

// Plays `plan` on `element` on the page's frame clock, from its first
// frame now; the returned function stops it and gives the element back its
// own style.
export function playOnFrameClock(element: HTMLElement, plan: LoopPlan): () => void {
  if (taskStart === undefined) {
    taskStart = Math.ceil(performance.now() / FRAME_MS) * FRAME_MS;
    queueMicrotask(() => {
      taskStart = undefined;
    });
  }
  const own = Object.fromEntries(plan.properties.map((property) => [property, element.style.getPropertyValue(property)]));
  const loop: ClockedLoop = { element, plan, start: taskStart, own, written: { ...own }, ownWillChange: element.style.willChange };
  // A layer of its own while it plays, for what a compositor can move or
  // fade: a step then moves or fades the layer instead of painting the
  // element again (a 64 px emoji painted 8 times a second cost a fifth of a
  // core). A colour is painted whatever the layer, and a layer for it only
  // widens what a step repaints.
  const layered = plan.properties.filter((property) => LAYERED_PROPERTIES.has(property));
  if (layered.length > 0) element.style.willChange = layered.join(', ');
  draw(loop, planPose(plan, 0));
  clocked.add(loop);
  scheduleTick();
  return () => {
    if (clocked.delete(loop)) release(loop);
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
    if (!element) return undefined;
    if (moving) return playOnFrameClock(element, loopPlan(spec));
    if (!fadeWhenStill || typeof element.animate !== 'function') return undefined;
    const fade = element.animate(FADE_IN, FADE_IN_TIMING);
    return () => fade.cancel();
  }, [element, moving, fadeWhenStill, spec]);
  return (
    <Tag ref={setElement} className={className} style={style} aria-hidden={decorative ? 'true' : undefined}>
      {children}
    </Tag>
  );
}
