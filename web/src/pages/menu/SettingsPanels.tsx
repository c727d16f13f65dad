// The motion, language and privacy panels.

import clsx from 'clsx';
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  coreApi,
  formatNormalSpeed,
  formatTeleportDuration,
  isPlainObject,
  livelinessValue,
  normalAnimationSpeed,
  teleportDurationMs,
  translate,
  type TranslationKey,
} from '../../shared/runtime';
import { PanelHeading, SegmentedRow, SliderRow, Switch } from './controls';
import { useMenu, useMenuStore } from './context';
import { errorText } from './slices/kit';

// The word for a personality value (0..100).
export function livelinessKey(value: number): TranslationKey {
  if (value < 20) return 'animation.livelinessCalm';
  if (value < 40) return 'animation.livelinessQuiet';
  if (value <= 60) return 'animation.livelinessNeutral';
  if (value <= 80) return 'animation.livelinessActive';
  return 'animation.livelinessLively';
}

export function MotionPanel() {
  const store = useMenuStore();
  const config = useMenu((state) => state.config);
  const language = config.preferences.language;
  const { animation } = config;
  const speed = Math.round(normalAnimationSpeed(config) * 100);
  const teleport = teleportDurationMs(config);
  const liveliness = Math.round(livelinessValue(config) * 100);

  return (
    <div className="grid gap-1">
      <PanelHeading title={translate(language, 'animation.title')} aside={translate(language, 'animation.subtitle')} />
      <SliderRow
        name="speed"
        label={translate(language, 'animation.normal')}
        min={Math.round(animation.normal_min_speed * 100)}
        max={Math.round(animation.normal_max_speed * 100)}
        step={Math.max(1, Math.round(animation.normal_speed_step * 100))}
        value={speed}
        valueText={formatNormalSpeed(speed / 100)}
        onChange={(value) => store.getState().animation.setNormalSpeed(normalAnimationSpeed(store.getState().config, value / 100))}
      />
      <SliderRow
        name="teleport"
        label={translate(language, 'animation.teleport')}
        min={animation.teleport_min_ms}
        max={animation.teleport_max_ms}
        step={Math.max(1, animation.teleport_step_ms)}
        value={teleport}
        valueText={formatTeleportDuration(teleport)}
        onChange={(value) => store.getState().animation.setTeleportMs(teleportDurationMs(store.getState().config, value))}
      />
      <SliderRow
        name="liveliness"
        label={translate(language, 'animation.liveliness')}
        min={0}
        max={100}
        step={5}
        value={liveliness}
        valueText={translate(language, livelinessKey(liveliness))}
        onChange={(value) => store.getState().animation.setLiveliness(livelinessValue(store.getState().config, value / 100))}
      />
    </div>
  );
}

export function LanguagePanel() {
  const store = useMenuStore();
  const language = useMenu((state) => state.config.preferences.language);
  return (
    <div className="grid gap-1">
      <PanelHeading title={translate(language, 'language.title')} />
      <SegmentedRow
        name="language"
        label={translate(language, 'language.current')}
        options={[
          { value: 'en-US', label: translate(language, 'language.english') },
          { value: 'zh-CN', label: translate(language, 'language.chinese') },
        ]}
        value={language}
        onChange={(value) => void store.getState().language.setLanguage(value)}
      />
    </div>
  );
}

interface PermissionStatus {
  granted: boolean;
}

const PERMISSION_POLL_MS = 1500;
const PERMISSION_RECHECK_MS = [800, 2500];

// A permission status worth showing: one the platform supports.
function permissionStatus(answer: unknown): PermissionStatus | null {
  if (!isPlainObject(answer) || answer.supported !== true) return null;
  return { granted: answer.granted === true };
}

// `next`, or `shown` when it says the same.
function sameStatus(shown: PermissionStatus | null, next: PermissionStatus | null): PermissionStatus | null {
  return shown !== null && next !== null && shown.granted === next.granted ? shown : next;
}

// The capture permission, read only while the privacy panel is shown: at
// once, every 1500 ms while the page is visible, and anew when the window
// gains focus or the page becomes visible. A failed read hides it. An
// unchanged answer leaves the panel as it is (no new render).
function usePermissionStatus(active: boolean) {
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const read = useRef<() => void>(() => {});
  const timers = useRef<number[]>([]);

  useEffect(() => {
    setStatus(null);
    if (!active) return;
    let alive = true;
    let generation = 0;
    read.current = () => {
      const mine = ++generation;
      coreApi
        .getScreenCapturePermissionStatus()
        .then((answer) => {
          if (alive && mine === generation) setStatus((shown) => sameStatus(shown, permissionStatus(answer)));
        })
        .catch(() => {
          if (alive && mine === generation) setStatus(null);
        });
    };
    const refresh = () => {
      setStatus(null);
      read.current();
    };
    const onVisibility = () => {
      if (!document.hidden) refresh();
    };
    refresh();
    const poll = window.setInterval(() => {
      if (!document.hidden) read.current();
    }, PERMISSION_POLL_MS);
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      alive = false;
      read.current = () => {};
      window.clearInterval(poll);
      timers.current.splice(0).forEach((timer) => window.clearTimeout(timer));
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [active]);

  const showAnswer = useCallback((answer: unknown) => {
    const next = permissionStatus(answer);
    if (next) setStatus(next);
    for (const delay of PERMISSION_RECHECK_MS) timers.current.push(window.setTimeout(() => read.current(), delay));
  }, []);

  return { status, showAnswer };
}

export function PrivacyPanel() {
  const store = useMenuStore();
  const language = useMenu((state) => state.config.preferences.language);
  const allowed = useMenu((state) => state.config.privacy.allow_screen_capture);
  const active = useMenu((state) => state.activePanel === 'privacy');
  const { status, showAnswer } = usePermissionStatus(active);
  const [requesting, setRequesting] = useState(false);

  const request = async () => {
    setRequesting(true);
    try {
      showAnswer(await coreApi.requestScreenCapturePermission());
    } catch (error) {
      const current = store.getState().config.preferences.language;
      store.getState().setStatus(`${translate(current, 'privacy.systemPermissionOpenFailed')}: ${errorText(error)}`, true);
    } finally {
      setRequesting(false);
    }
  };

  return (
    <div className="grid gap-2">
      <PanelHeading title={translate(language, 'privacy.title')} />
      <div className="grid gap-2 rounded-(--radius-field) border border-(--color-line) bg-(--color-surface) p-3">
        <div className="flex items-center justify-between gap-3">
          <div className="min-w-0">
            <div className="text-[13px] font-extrabold">{translate(language, 'privacy.screenCapture')}</div>
            <div data-capture-state="" className="text-[11px] font-bold text-(--color-ink-muted)">
              {translate(language, allowed ? 'privacy.allowed' : 'privacy.blocked')}
            </div>
          </div>
          <Switch
            checked={allowed}
            label={translate(language, 'privacy.screenCapture')}
            onChange={(next) => void store.getState().privacy.setScreenCaptureAllowed(next)}
          />
        </div>
        {status && (
          <div data-permission={status.granted ? 'granted' : 'missing'} className="flex items-center gap-2 text-[12px] font-bold">
            <span
              aria-hidden="true"
              className={clsx('size-2 shrink-0 rounded-full', status.granted ? 'bg-[#3ddc84]' : 'bg-(--color-danger)')}
            />
            <span>{translate(language, 'privacy.systemPermission')}</span>
            <span className="min-w-0 flex-1 truncate text-(--color-ink-muted)">
              {translate(language, status.granted ? 'privacy.systemPermissionAllowed' : 'privacy.systemPermissionBlocked')}
            </span>
            <button
              type="button"
              data-permission-button=""
              disabled={status.granted || requesting}
              className="h-7 cursor-pointer rounded-(--radius-button) border border-(--color-line) px-3 text-[12px] font-extrabold hover:bg-(--color-surface-strong) disabled:cursor-default disabled:opacity-60"
              onClick={() => void request()}
            >
              {translate(language, status.granted ? 'privacy.systemPermissionAllowedButton' : 'privacy.systemPermissionAllow')}
            </button>
          </div>
        )}
      </div>
      <p className="m-0 text-[11px] font-semibold text-(--color-ink-muted)">{translate(language, 'privacy.note')}</p>
    </div>
  );
}
