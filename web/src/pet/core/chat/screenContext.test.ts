import { describe, expect, it } from 'vitest';
import { fakeNativeInvoke } from '../../../shared/bridgeTestSupport';
import {
  captureChatScreenContext,
  diagnosticSummary,
  errorText,
  screenContextFailureMessage,
  screenContextPromptLine,
  screenContextSummary,
  type CaptureDeps,
} from './screenContext';

const RECT = { x: 10, y: 20, width: 120, height: 130 };
const SHOT = { path: '/data/ai-chat/screenshots/window-context-1.jpg', width: 1280, height: 800, appName: 'Editor', title: 'notes.txt' };

// A fake page: commands answer from the table (a value, an Error to fail,
// or 'hang' never to answer); timers run when `advance` passes them.
function harness(answers: Record<string, unknown>) {
  let now = 0;
  let timers: { at: number; run: () => void }[] = [];
  const statuses: string[] = [];
  const calls: string[] = [];
  const saved: number[] = [];
  const deps: CaptureDeps = {
    invoke: fakeNativeInvoke((command, args) => {
      calls.push(command);
      expect(args).toEqual(RECT);
      const answer = answers[command];
      if (answer === 'hang') return new Promise(() => undefined);
      if (answer instanceof Error) return Promise.reject(answer.message);
      return Promise.resolve(answer);
    }),
    timers: {
      setTimer: (run, ms) => {
        const timer = { at: now + ms, run };
        timers.push(timer);
        return timer;
      },
      clearTimer: (handle) => {
        timers = timers.filter((timer) => timer !== handle);
      },
    },
    saveRect: () => {
      saved.push(now);
      return RECT;
    },
    setStatus: (text) => statuses.push(text),
    screenshotText: 'Current window screenshot',
    timeoutText: 'Screenshot timed out',
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    deps,
    statuses,
    calls,
    saved,
    pendingTimers: () => timers.length,
    // Runs the clock on in steps, firing due timers, until the promise settles.
    async finish<T>(promise: Promise<T>): Promise<{ value: T; elapsed: number }> {
      let settled = false;
      void promise.then(() => (settled = true));
      for (let i = 0; i < 200 && !settled; i += 1) {
        await flush();
        if (settled) break;
        const next = timers.reduce((min, timer) => Math.min(min, timer.at), Infinity);
        if (next === Infinity) continue;
        now = next;
        for (const timer of timers.filter((t) => t.at <= now)) {
          timers = timers.filter((t) => t !== timer);
          timer.run();
        }
      }
      return { value: await promise, elapsed: now };
    },
  };
}

const DIAGNOSTIC = {
  screenCapturePreflight: true,
  currentPid: 42,
  windowCount: 9,
  candidateCount: 2,
  matchedAppName: 'Editor',
  matchedTitle: 'notes.txt',
  windowCapture: { width: 800, height: 600, blank: true, colorRange: 0 },
};
const DIAGNOSTIC_TEXT =
  'preflight=true; pid=42; windows=9; candidates=2; matched=Editor/notes.txt; windowImage=800x600,blank=true,range=0';

describe('captureChatScreenContext status texts', () => {
  it.each([
    [
      'a capture with a path',
      { capture_context_window: SHOT },
      { capture: SHOT, error: '' },
      '已附加Current window screenshot 1280x800 Editor/notes.txt',
    ],
    [
      'a result without image',
      { capture_context_window: { width: 1, height: 1 }, diagnose_screen_context_capture: DIAGNOSTIC },
      { capture: null, error: DIAGNOSTIC_TEXT },
      `未截取到窗口，未发送：${DIAGNOSTIC_TEXT}`,
    ],
    [
      'a failed capture',
      {
        capture_context_window: new Error('screen capture is disabled in Mirevan settings'),
        diagnose_screen_context_capture: DIAGNOSTIC,
      },
      { capture: null, error: `screen capture is disabled in Mirevan settings; ${DIAGNOSTIC_TEXT}` },
      `截图失败，未发送：screen capture is disabled in Mirevan settings; ${DIAGNOSTIC_TEXT}`,
    ],
    [
      'a failed capture and a failed diagnosis',
      { capture_context_window: new Error('boom'), diagnose_screen_context_capture: new Error('Command x not found') },
      {
        capture: null,
        error: 'boom; preflight=false; pid=?; windows=?; candidates=0; error=diagnostic command failed: Command x not found',
      },
      '截图失败，未发送：boom; preflight=false; pid=?; windows=?; candidates=0; error=diagnostic command failed: Command x not found',
    ],
  ])('%s', async (_name, answers, outcome, lastStatus) => {
    const page = harness(answers);
    const { value } = await page.finish(captureChatScreenContext(page.deps));
    expect(value).toEqual(outcome);
    expect(page.statuses).toEqual(['正在截取当前窗口...', lastStatus]);
    expect(page.saved).toEqual([0]);
    expect(page.pendingTimers()).toBe(0);
  });

  it('gives up on a hanging capture after 5 s and on its diagnosis 2.5 s later', async () => {
    const page = harness({ capture_context_window: 'hang', diagnose_screen_context_capture: 'hang' });
    const { value, elapsed } = await page.finish(captureChatScreenContext(page.deps));
    expect(elapsed).toBe(7500);
    expect(value.capture).toBeNull();
    expect(value.error).toBe(
      'Screenshot timed out; preflight=false; pid=?; windows=?; candidates=0; error=diagnostic command failed: Screenshot timed out diagnostic',
    );
    expect(page.calls).toEqual(['capture_context_window', 'diagnose_screen_context_capture']);
  });
});

describe('capture texts', () => {
  it.each([
    ['size, application and title', SHOT, 'Shot 1280x800 Editor/notes.txt'],
    ['no width: no size', { path: 'p', height: 800, appName: 'Editor' }, 'Shot Editor'],
    ['title only', { dataUrl: 'data:image/jpeg;base64,AA', title: 'T' }, 'Shot /T'],
    ['rounded size', { path: 'p', width: 99.6, height: 10.2 }, 'Shot 100x10'],
    ['no image', { width: 5, height: 5 }, ''],
  ])('summary: %s', (_name, capture, summary) => {
    expect(screenContextSummary(capture, 'Shot')).toBe(summary);
  });

  it('prompt line with and without a usable size', () => {
    expect(screenContextPromptLine(SHOT)).toBe(
      'Screen context: attached screenshot of the current window under Mirevan (1280x800 pixels).',
    );
    expect(screenContextPromptLine({ path: 'p', width: 0, height: 5 })).toBe(
      'Screen context: attached screenshot of the current window under Mirevan.',
    );
    expect(screenContextPromptLine(null)).toBe('');
  });

  it('failure message names the reason after two line feeds', () => {
    expect(screenContextFailureMessage('', 'Diagnostic')).toBe(
      '未能截取当前窗口。若系统弹出屏幕录制授权，请允许 Mirevan 后重启应用；若未弹窗，请到系统设置 > 隐私与安全性 > 屏幕录制启用 Mirevan。',
    );
    expect(screenContextFailureMessage('boom', '诊断')).toMatch(/Mirevan。\n\n诊断：boom$/);
  });

  it('diagnosis with both images, bundle and executable', () => {
    expect(
      diagnosticSummary({
        screenCapturePreflight: false,
        currentPid: 1,
        windowCount: 0,
        candidateCount: 0,
        bundleIdentifier: 'app.mirevan.pet',
        executablePath: '/usr/bin/mirevan',
        matchedAppName: 'Desktop',
        monitorCapture: { width: 1280, height: 800, blank: false, colorRange: 200 },
        error: 'x',
      }),
    ).toBe(
      'preflight=false; pid=1; windows=0; candidates=0; bundle=app.mirevan.pet; exe=/usr/bin/mirevan; matched=Desktop; monitorImage=1280x800,blank=false,range=200; error=x',
    );
  });

  it.each([
    ['text', 'plain', 'plain'],
    ['Error', new Error('msg'), 'msg'],
    ['object with message', { message: 'm' }, 'm'],
    ['other object', { code: 3 }, '{"code":3}'],
    ['undefined', undefined, 'undefined'],
  ])('errorText of %s', (_name, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
