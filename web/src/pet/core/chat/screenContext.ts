// The screenshot that goes with a question: asking the native side for the
// window under the pet with a time-out, diagnosing a capture that gave no
// image, the progress texts for the composer's status line, and the texts
// that describe a capture in the question and in the session. The capture
// itself (window choice, blank test, JPEG file) is the native side's.
//
// Pure: the command call, the timers and the rectangle writer are passed in.

import type { NativeInvoke } from '../../../shared/bridge';
import type { Timers } from '../talk/teleport';

export const CHAT_SCREEN_CAPTURE_TIMEOUT_MS = 5000;
export const CHAT_SCREEN_DIAGNOSTIC_TIMEOUT_MS = 2500;

// The status line's texts, Chinese in every interface language.
export const CAPTURE_STATUS = Object.freeze({
  capturing: '正在截取当前窗口...',
  attached: (summary: string) => `已附加${summary}`,
  noImage: (reason: string) => `未截取到窗口，未发送：${reason}`,
  failed: (reason: string) => `截图失败，未发送：${reason}`,
  sentWithout: (reason: string) => `未发送窗口截图：${reason}`,
});

export interface ContextRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The fields of `CapturedWindowScreenshot` that the page reads.
export interface CapturedScreenshot {
  dataUrl?: string;
  path?: string;
  width?: number;
  height?: number;
  appName?: string | null;
  title?: string | null;
  screenRect?: unknown;
  window?: unknown;
}

// A failure's text: a text as it is, else the error's message, else its
// JSON text, else its plain text form.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  try {
    const json = JSON.stringify(error);
    if (typeof json === 'string') return json;
  } catch {
    // Falls through to the plain text form.
  }
  return String(error);
}

// Races the promise against a timer that rejects with `text`; the timer is
// cleared as soon as either side settles. The work itself keeps running.
export function withTimeout<T>(promise: Promise<T>, ms: number, text: string, timers: Timers): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handle = timers.setTimer(() => reject(new Error(text)), ms);
    promise.then(
      (value) => {
        timers.clearTimer(handle);
        resolve(value);
      },
      (error: unknown) => {
        timers.clearTimer(handle);
        reject(error);
      },
    );
  });
}

function hasImage(capture: CapturedScreenshot | null | undefined): capture is CapturedScreenshot {
  return !!capture && (Boolean(capture.dataUrl) || Boolean(capture.path));
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);

// "Current window screenshot 1280x800 App/Title"; "" without an image.
export function screenContextSummary(capture: CapturedScreenshot | null | undefined, screenshotText: string): string {
  if (!hasImage(capture)) return '';
  let summary = screenshotText;
  if (isNumber(capture.width) && isNumber(capture.height)) {
    summary += ` ${Math.round(capture.width)}x${Math.round(capture.height)}`;
  }
  const appName = typeof capture.appName === 'string' ? capture.appName : '';
  const title = typeof capture.title === 'string' ? capture.title : '';
  if (appName || title) summary += ` ${appName}${title ? `/${title}` : ''}`;
  return summary.trimEnd();
}

// The line that tells the agent about the screenshot; "" without an image.
export function screenContextPromptLine(capture: CapturedScreenshot | null | undefined): string {
  if (!hasImage(capture)) return '';
  let line = 'Screen context: attached screenshot of the current window under Mirevan';
  const { width, height } = capture;
  if (isNumber(width) && isNumber(height) && width > 0 && height > 0) {
    line += ` (${Math.round(width)}x${Math.round(height)} pixels)`;
  }
  return `${line}.`;
}

// The user's text when the capture failed, Chinese in every language.
export function screenContextFailureMessage(lastError: string, diagnosticsText: string): string {
  const base =
    '未能截取当前窗口。若系统弹出屏幕录制授权，请允许 Mirevan 后重启应用；' +
    '若未弹窗，请到系统设置 > 隐私与安全性 > 屏幕录制启用 Mirevan。';
  return lastError ? `${base}\n\n${diagnosticsText}：${lastError}` : base;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function imagePart(name: string, image: unknown): string | null {
  if (typeof image !== 'object' || image === null) return null;
  const { width, height, blank, colorRange } = image as Record<string, unknown>;
  return `${name}=${String(width)}x${String(height)},blank=${String(blank)},range=${String(colorRange)}`;
}

// One line of the diagnosis: "preflight=…; pid=…; windows=…; candidates=…"
// and the parts that are present.
export function diagnosticSummary(diagnostic: unknown): string {
  const d = typeof diagnostic === 'object' && diagnostic !== null ? (diagnostic as Record<string, unknown>) : {};
  const present = (value: unknown) => value !== undefined && value !== null;
  const parts: (string | null)[] = [
    `preflight=${d.screenCapturePreflight === true ? 'true' : 'false'}`,
    `pid=${present(d.currentPid) ? String(d.currentPid) : '?'}`,
    `windows=${present(d.windowCount) ? String(d.windowCount) : '?'}`,
    `candidates=${present(d.candidateCount) ? String(d.candidateCount) : '0'}`,
    text(d.bundleIdentifier) && `bundle=${String(d.bundleIdentifier)}`,
    text(d.executablePath) && `exe=${String(d.executablePath)}`,
    text(d.matchedAppName) && `matched=${String(d.matchedAppName)}${text(d.matchedTitle) ? `/${String(d.matchedTitle)}` : ''}`,
    imagePart('windowImage', d.windowCapture),
    imagePart('monitorImage', d.monitorCapture),
    text(d.error) && `error=${String(d.error)}`,
  ];
  return parts.filter((part): part is string => Boolean(part)).join('; ');
}

export interface CaptureDeps {
  invoke: NativeInvoke;
  timers: Timers;
  // Stores the pet's rectangle (forced) and answers it.
  saveRect(): ContextRect;
  setStatus(text: string): void;
  screenshotText: string;
  timeoutText: string;
}

export interface CaptureOutcome {
  capture: CapturedScreenshot | null;
  // Why there is no capture ("" with one).
  error: string;
}

async function diagnose(deps: CaptureDeps, rect: ContextRect): Promise<string> {
  let diagnostic: unknown;
  try {
    diagnostic = await withTimeout(
      deps.invoke('diagnose_screen_context_capture', { ...rect }),
      CHAT_SCREEN_DIAGNOSTIC_TIMEOUT_MS,
      `${deps.timeoutText} diagnostic`,
      deps.timers,
    );
  } catch (error) {
    diagnostic = { error: `diagnostic command failed: ${errorText(error)}` };
  }
  return diagnosticSummary(diagnostic);
}

// The capture of the window under the pet. Never fails: every failure
// (an error, the time-out, a result without image, a failing diagnosis)
// becomes no capture and the reason.
export async function captureChatScreenContext(deps: CaptureDeps): Promise<CaptureOutcome> {
  const rect = deps.saveRect();
  deps.setStatus(CAPTURE_STATUS.capturing);
  let result: unknown;
  try {
    result = await withTimeout(
      deps.invoke('capture_context_window', { ...rect }),
      CHAT_SCREEN_CAPTURE_TIMEOUT_MS,
      deps.timeoutText,
      deps.timers,
    );
  } catch (error) {
    const reason = [errorText(error), await diagnose(deps, rect)].filter(Boolean).join('; ');
    deps.setStatus(CAPTURE_STATUS.failed(reason));
    return { capture: null, error: reason };
  }
  const capture = typeof result === 'object' && result !== null ? (result as CapturedScreenshot) : null;
  if (hasImage(capture)) {
    deps.setStatus(CAPTURE_STATUS.attached(screenContextSummary(capture, deps.screenshotText)));
    return { capture, error: '' };
  }
  const reason = await diagnose(deps, rect);
  deps.setStatus(CAPTURE_STATUS.noImage(reason));
  return { capture: null, error: reason };
}
