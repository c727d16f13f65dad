// The one frame loop of the pet page. It owns the animation-frame request:
// each frame it computes the time step since the previous frame (clamped, so
// a page that was paused does not make the pet jump), runs the step, and
// always schedules the next frame, also when the step throws.
//
// A frame that would change nothing still costs a rendering update in the
// web view (without a GPU, a few per cent of a core at 60 frames a second).
// So after each frame the loop asks when the next frame is needed; when that
// is more than a couple of frames away (a resting pet between two sprite
// frames), it sleeps on a timer instead and asks for an animation frame
// then. A planned sleep is not a stall: the first frame after
// it steps by the time slept.
//
// When the host gives a clock, the step that ends a planned sleep runs
// from the timer itself instead of from an animation frame: whatever it
// changes on the page is drawn by the web view's own next rendering update,
// and a step that changes nothing on the page (a walking pet's window move)
// draws nothing and keeps the display's frame timer asleep. Every
// animation-frame request keeps that timer ticking 60 times a second for a
// third of a second, so a loop waking 20 times a second kept it running all
// the time. A hidden page still waits for its animation frame, which the
// web view holds back while nothing is shown.
//
// A step can also be needed every display frame without the page drawing
// anything (a game the shell draws: the page only decides, moves the window
// and sends the shell its changes). Such steps (`nextStepAt`) run from a
// timer at the display's rate, so that each one does not cost the web view
// a rendering update: an animation frame always does, whether or not
// anything on the page changed.

export const MAX_FRAME_STEP_SECONDS = 0.05;
// Sleep only when the next frame is needed later than this: a frame needed
// within about one display frame is taken from the next animation frame;
// one needed two display frames away (a moving pet at 30 steps a second)
// waits on a timer, so the display frames in between cost nothing.
export const IDLE_SLEEP_THRESHOLD_MS = 24;
// The timer fires this much before the frame is needed. Zero: the animation
// frame that follows the timer is the one that changes something, so a
// resting pet costs one rendering update per sprite frame, at most one
// display frame late (the animation clock counts the real time, so nothing
// drifts).
export const IDLE_WAKE_LEAD_MS = 0;
// Never sleep longer than this.
export const MAX_IDLE_SLEEP_MS = 1000;
// The shortest wait between two steps that draw nothing: one display frame.
export const STEP_INTERVAL_MS = 1000 / 60;

// The longest step a frame's motion may take when frames come at least
// `paceMs` apart: one pace and the usual allowance for a stall on top.
export function maxFrameStepSeconds(paceMs = 0): number {
  return (Number.isFinite(paceMs) && paceMs > 0 ? paceMs / 1000 : 0) + MAX_FRAME_STEP_SECONDS;
}

// Seconds since the previous frame, within 0..0.05; 0 for the first frame.
export function frameDelta(previous: number | undefined, now: number): number {
  if (previous === undefined || !Number.isFinite(previous) || !Number.isFinite(now)) return 0;
  return Math.min(MAX_FRAME_STEP_SECONDS, Math.max(0, (now - previous) / 1000));
}

// The fixed steps of `stepSeconds` that fall due in a frame of `delta`
// seconds ending at page time `now` (ms), with the time left over from the
// previous frame: each step with the time it ends at, the oldest first, and
// the time left over for the next frame.
export function fixedSteps(
  carry: number,
  delta: number,
  now: number,
  stepSeconds: number,
): { steps: { delta: number; now: number }[]; carry: number } {
  const total = Math.max(0, (Number.isFinite(carry) ? carry : 0) + (Number.isFinite(delta) ? delta : 0));
  // A step a rounding error short of due is due.
  const count = Math.floor(total / stepSeconds + 1e-6);
  const left = Math.max(0, total - count * stepSeconds);
  const steps: { delta: number; now: number }[] = [];
  for (let index = 0; index < count; index += 1) {
    steps.push({ delta: stepSeconds, now: now - (left + (count - 1 - index) * stepSeconds) * 1000 });
  }
  return { steps, carry: left };
}

export interface TickerHost {
  requestFrame(callback: (now: number) => void): unknown;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  step(delta: number, now: number): void;
  // The page time at which the next frame is needed; `now` (or earlier)
  // for the very next animation frame.
  nextFrameAt(now: number): number;
  // The page time at which the next step that draws nothing on the page is
  // needed (at most one a display frame); without it, or without a clock,
  // every step waits for `nextFrameAt`.
  nextStepAt?(now: number): number;
  onError(error: unknown): void;
  // The page time now, on the animation frames' clock; without it every
  // frame is an animation frame.
  now?(): number;
  // Whether the page is shown; a hidden page steps on animation frames only.
  visible?(): boolean;
}

export class Ticker {
  private previous: number | undefined;
  private running = false;
  private framePending = false;
  private timer: unknown = null;
  // The planned end of the sleep the next frame ends, if any.
  private sleptUntil: number | null = null;
  // Whether `timer` is a wake's, due at once.
  private wokenTimer = false;

  constructor(private readonly host: TickerHost) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.requestFrame();
  }

  // Something outside the loop changed: step now instead of sleeping on.
  // With a clock the step runs from a timer at once, as at the end of a
  // sleep: an animation frame is a rendering update of the web view
  // whether or not anything changed, so the loop asks for one only when
  // the step leaves a frame due. Without a clock, the next animation frame.
  // A wake while the step of an earlier one is still to run leaves its
  // timer as it is (several events of one input often wake the loop
  // together).
  wake(): void {
    if (!this.running || this.timer === null || this.wokenTimer) return;
    this.host.clearTimer(this.timer);
    this.timer = null;
    if (!this.host.now) {
      this.requestFrame();
      return;
    }
    this.wokenTimer = true;
    this.timer = this.host.setTimer(() => {
      this.timer = null;
      this.wokenTimer = false;
      this.afterSleep();
    }, 0);
  }

  get sleeping(): boolean {
    return this.timer !== null;
  }

  private requestFrame(): void {
    if (this.framePending) return;
    this.framePending = true;
    this.host.requestFrame(this.frame);
  }

  private stepFor(now: number): number {
    const previous = this.previous;
    const sleptUntil = this.sleptUntil;
    this.sleptUntil = null;
    if (previous === undefined || sleptUntil === null || !Number.isFinite(now)) return frameDelta(previous, now);
    // After a planned sleep: the time slept, plus at most one clamped step
    // for any stall on top of it.
    const limit = Math.max(0, sleptUntil - previous) + MAX_FRAME_STEP_SECONDS * 1000;
    return Math.max(0, Math.min(now - previous, limit)) / 1000;
  }

  private readonly frame = (now: number): void => {
    this.framePending = false;
    this.runFrame(now);
  };

  // The end of a planned sleep: the step runs at once where it can.
  private afterSleep(): void {
    let now: number | undefined;
    try {
      now = this.host.visible?.() === false ? undefined : this.host.now?.();
    } catch (error) {
      this.report(error);
    }
    if (now === undefined || !Number.isFinite(now)) {
      this.requestFrame();
      return;
    }
    this.runFrame(now);
  }

  private runFrame(now: number): void {
    const delta = this.stepFor(now);
    this.previous = now;
    try {
      this.host.step(delta, now);
    } catch (error) {
      this.report(error);
    } finally {
      this.scheduleAfter(now);
    }
  }

  private scheduleAfter(now: number): void {
    let wakeAt = now;
    try {
      wakeAt = this.host.nextFrameAt(now);
    } catch (error) {
      this.report(error);
    }
    let wait = Math.min(MAX_IDLE_SLEEP_MS, wakeAt - now);
    if (!(wait > IDLE_SLEEP_THRESHOLD_MS)) {
      this.requestFrame();
      return;
    }
    wait = Math.min(wait, this.stepWait(now));
    this.sleptUntil = now + wait;
    this.timer = this.host.setTimer(() => {
      this.timer = null;
      this.afterSleep();
    }, wait - IDLE_WAKE_LEAD_MS);
  }

  // How long until the next step that draws nothing, not less than a
  // display frame; infinite when none is needed.
  private stepWait(now: number): number {
    if (!this.host.nextStepAt || !this.host.now) return Number.POSITIVE_INFINITY;
    let stepAt = Number.POSITIVE_INFINITY;
    try {
      stepAt = this.host.nextStepAt(now);
    } catch (error) {
      this.report(error);
      return STEP_INTERVAL_MS;
    }
    return Number.isNaN(stepAt) ? STEP_INTERVAL_MS : Math.max(STEP_INTERVAL_MS, stepAt - now);
  }

  private report(error: unknown): void {
    try {
      this.host.onError(error);
    } catch {
      // A failing error report must not stop the loop either.
    }
  }
}
