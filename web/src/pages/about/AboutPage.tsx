// The about window: the product's name, version and build commit.

import { useCallback, useEffect, useState } from 'react';
import {
  coreApi,
  debugLog,
  hideCurrentWindow,
  translate,
  useConfigLanguage,
  useSuppressContextMenu,
  useWindowKeyDown,
  WindowChrome,
} from '../../shared/runtime';
import { commitText, readAboutInfo, START_ABOUT_INFO, versionText, type AboutInfo } from './aboutInfo';

async function closeAbout(): Promise<void> {
  try {
    await coreApi.hideAboutWindow();
  } catch (error) {
    debugLog('About hide command skipped:', error);
    try {
      await hideCurrentWindow();
    } catch (fallbackError) {
      debugLog('About window hide skipped:', fallbackError);
    }
  }
}

// `answer` is the shell's answer to `get_app_about`, asked for when the
// page loaded; `first` is what it held by the first render (null when it
// had not come or failed), shown from the first frame.
export function AboutPage({ answer, first }: { answer: Promise<unknown>; first: AboutInfo | null }) {
  useSuppressContextMenu();
  const language = useConfigLanguage('About language fetch skipped:', 'About language listener skipped:');
  const [about, setAbout] = useState<AboutInfo>(first ?? START_ABOUT_INFO);

  useEffect(() => {
    if (first) return undefined;
    let alive = true;
    answer
      .then((value) => {
        if (alive) setAbout(readAboutInfo(value));
      })
      .catch((error: unknown) => debugLog('About info fetch skipped:', error));
    return () => {
      alive = false;
    };
  }, [answer, first]);

  const handleClose = useCallback(() => void closeAbout(), []);
  useWindowKeyDown((event) => {
    if (event.key === 'Escape') handleClose();
  });

  const unknown = translate(language, 'about.unknown');
  const rows = [
    { label: translate(language, 'about.version'), value: versionText(about.version, unknown), mono: false },
    { label: translate(language, 'about.commit'), value: commitText(about.commit, unknown), mono: true },
  ];

  return (
    <WindowChrome
      kicker="Mirevan"
      title={translate(language, 'about.title')}
      subtitle={translate(language, 'about.subtitle')}
      closeLabel={translate(language, 'chat.close')}
      onClose={handleClose}
      contentDraggable
      contentClassName="px-5 pt-4 pb-5"
    >
      <div className="flex items-center gap-4">
        <div
          className="chrome-grow-enter grid size-16 shrink-0 place-items-center rounded-[18px] border border-[rgb(132_234_255/0.55)] bg-[rgb(80_226_255/0.14)] text-[24px] font-black text-(--color-primary) shadow-(--shadow-panel)"
          aria-hidden="true"
        >
          M
        </div>
        <div className="min-w-0">
          <div className="truncate text-[22px] font-black text-(--color-title)" data-testid="about-name">
            {about.name}
          </div>
          <div className="text-[12px] font-bold text-(--color-ink-muted)">{translate(language, 'about.description')}</div>
        </div>
      </div>
      <dl className="mt-4 mb-0">
        {rows.map((row) => (
          <div key={row.label} className="flex items-baseline gap-3 border-t border-(--color-line) py-2.5">
            <dt className="w-[76px] shrink-0 text-[11.5px] font-black uppercase text-(--color-ink-muted)">{row.label}</dt>
            <dd
              className={
                row.mono
                  ? 'm-0 min-w-0 font-mono text-[12.5px] leading-tight font-extrabold break-all text-(--color-title)'
                  : 'm-0 min-w-0 text-[13px] leading-tight font-extrabold text-(--color-title)'
              }
            >
              {row.value}
            </dd>
          </div>
        ))}
      </dl>
    </WindowChrome>
  );
}
