// The AI chat panel: the provider, where its program is (typed or chosen
// with the file dialog, detected as it changes), the tool restriction and
// the Save button. The panel never holds a token: the settings view it reads
// carries none.

import { useEffect, useState, type KeyboardEvent } from 'react';
import type { AiProviderId } from '../../shared/generated/nativeCommands';
import { invoke, openDialog, translate, translateFormat, type AppLanguage } from '../../shared/runtime';
import {
  currentProvider,
  currentProviderSettings,
  PROVIDER_CHOICES,
  providerChoice,
  toolSkillCallsDisabled,
} from './aiChatView';
import { PanelHeading, SegmentedRow, Switch } from './controls';
import { useMenu, useMenuStore } from './context';
import { createProbeRunner, type ProbeState } from './probe';
import { errorText } from './slices/kit';

function placeholder(language: AppLanguage, provider: string): string {
  if (provider === 'vantorix') return translate(language, 'murro.vantorixBinaryPathPlaceholder');
  if (provider === 'codex_desktop') return translate(language, 'murro.codexDesktopBinaryPathPlaceholder');
  return translateFormat(language, 'murro.binaryPathPlaceholder', { binary: providerChoice(provider)?.binary ?? provider });
}

function useProbe(provider: string, text: string): ProbeState {
  const [state, setState] = useState<ProbeState>({ checking: false, result: null });
  const [runner] = useState(() =>
    createProbeRunner((id, customPath) => invoke('probe_ai_chat_provider', { provider: id as AiProviderId, customPath }), setState),
  );
  useEffect(() => runner.schedule(provider, text), [runner, provider, text]);
  useEffect(() => () => runner.dispose(), [runner]);
  return state;
}

export function AiChatPanel() {
  const store = useMenuStore();
  const language = useMenu((state) => state.config.preferences.language);
  const view = useMenu((state) => state.aiChat.view);
  const busy = useMenu((state) => state.aiChat.saving);
  const shownCount = useMenu((state) => state.shownCount);
  const provider = currentProvider(view);
  const settings = currentProviderSettings(view);
  const storedBinary = settings.externalBinary ?? '';
  const disabled = toolSkillCallsDisabled(settings);
  const displayName = providerChoice(provider)?.displayName ?? provider;

  // The field starts over from the stored path when the provider or its
  // stored path changes, and each time the window is shown again: a path
  // chosen and not saved is dropped with the window's close.
  const [binary, setBinary] = useState(storedBinary);
  useEffect(() => setBinary(storedBinary), [provider, storedBinary, shownCount]);
  const probe = useProbe(provider, binary);

  const status = settings.status && settings.status !== 'not_configured' ? settings.status.replaceAll('_', ' ') : '';
  const subtitle = status ? `${displayName} / ${status}` : displayName;

  const save = () => void store.getState().aiChat.saveSettings({ externalBinary: binary });
  const handleKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      save();
    }
  };

  const choose = async () => {
    const start = binary.trim();
    try {
      const picked = await openDialog({
        title: `${translate(language, 'murro.choose')} ${displayName} ${translate(language, 'murro.binaryPath')}`,
        multiple: false,
        directory: false,
        ...(start ? { defaultPath: start } : {}),
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (typeof path === 'string' && path) setBinary(path);
    } catch (error) {
      const current = store.getState().config.preferences.language;
      store.getState().setStatus(`${translate(current, 'murro.binaryPickerFailed')}: ${errorText(error)}`, true);
    }
  };

  return (
    <div className="grid gap-2">
      <PanelHeading title={translate(language, 'murro.title')} aside={<span data-murro-subtitle="">{subtitle}</span>} />
      <SegmentedRow
        name="provider"
        dense
        columns={3}
        label={translate(language, 'murro.provider')}
        options={PROVIDER_CHOICES.map((choice) => ({ value: choice.id, label: choice.label }))}
        value={provider}
        onChange={(value) => void store.getState().aiChat.setProvider(value)}
      />
      <label className="grid gap-1.5">
        <span className="text-[12px] font-bold text-(--color-ink-muted)">{translate(language, 'murro.binaryPath')}</span>
        <div className="flex gap-2">
          <input
            data-binary-path=""
            type="text"
            value={binary}
            placeholder={placeholder(language, provider)}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            className="h-8 min-w-0 flex-1 rounded-(--radius-button) border border-(--color-control-border) bg-(--color-control-bg) px-2.5 text-[12px] font-semibold text-(--color-ink) placeholder:text-(--color-placeholder) select-text"
            onChange={(event) => setBinary(event.target.value)}
            onKeyDown={handleKey}
          />
          <button
            type="button"
            data-choose-binary=""
            disabled={busy}
            className="h-8 shrink-0 cursor-pointer rounded-(--radius-button) border border-(--color-line) px-3 text-[12px] font-extrabold hover:bg-(--color-surface) disabled:cursor-default disabled:opacity-60"
            onClick={() => void choose()}
          >
            {translate(language, 'murro.choose')}
          </button>
        </div>
      </label>
      {provider !== 'vantorix' && <DetectionBox language={language} state={probe} />}
      <div className="flex items-center justify-between gap-3 rounded-(--radius-field) border border-(--color-line) bg-(--color-surface) p-3">
        <div className="min-w-0">
          <div className="text-[13px] font-extrabold">{translate(language, 'murro.toolRestriction')}</div>
          <div className="text-[11px] font-semibold text-(--color-ink-muted)">{translate(language, 'murro.toolRestrictionHint')}</div>
        </div>
        <Switch
          checked={disabled}
          disabled={busy}
          label={translate(language, 'murro.toolRestriction')}
          onChange={(next) => void store.getState().aiChat.setToolSkillRestriction(next)}
        />
      </div>
      <div className="flex justify-end">
        <button
          type="button"
          data-murro-save=""
          disabled={busy}
          className="h-8 cursor-pointer rounded-(--radius-button) border border-(--color-primary) bg-(--color-primary-soft) px-4 text-[12px] font-extrabold disabled:cursor-default disabled:opacity-60"
          onClick={save}
        >
          {translate(language, busy ? 'murro.saving' : 'murro.save')}
        </button>
      </div>
    </div>
  );
}

function DetectionBox({ language, state }: { language: AppLanguage; state: ProbeState }) {
  const { checking, result } = state;
  let head = '';
  let detail = '';
  if (checking) {
    head = translate(language, 'murro.detectChecking');
  } else if (result?.found) {
    const source = translate(language, result.source === 'custom' ? 'murro.detectCustom' : 'murro.detectAuto');
    head = `✓ ${translate(language, 'murro.detectFound')} · ${source}`;
    detail = result.resolvedPath ?? '';
  } else if (result) {
    head = `✗ ${translate(language, 'murro.detectNotFound')}`;
    detail = `${translate(language, 'murro.detectChecked')}: ${result.checked.join('  ·  ')}`;
  }
  return (
    <div
      data-detection={checking ? 'checking' : result ? (result.found ? 'found' : 'missing') : 'none'}
      className="min-h-[46px] rounded-(--radius-field) border border-(--color-line) bg-(--color-control-bg) px-3 py-2 text-[12px]"
    >
      <div data-detection-head="" className="font-extrabold">
        {head}
      </div>
      {detail && (
        <div data-detection-detail="" className="mt-0.5 font-semibold break-all text-(--color-ink-muted) select-text">
          {detail}
        </div>
      )}
    </div>
  );
}
