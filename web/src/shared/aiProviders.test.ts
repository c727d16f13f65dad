import { describe, expect, it } from 'vitest';
import { providerDisplayName, providerEndpoint } from './aiProviders';

describe('AI providers', () => {
  it('names providers, unknown ones as Vantorix', () => {
    expect(providerDisplayName('codex_desktop')).toBe('Codex Desktop');
    expect(providerDisplayName('gpt')).toBe('Vantorix');
    expect(providerDisplayName(undefined)).toBe('Vantorix');
  });

  it.each([
    ['a view naming it', { openclaw: { endpoint: 'ws://127.0.0.1:9' } }, 'ws://127.0.0.1:9'],
    ['another provider only', { codex: { endpoint: 'local' } }, ''],
    ['an endpoint that is no text', { openclaw: { endpoint: 9 } }, ''],
    ['no view', null, ''],
  ])('reads the endpoint from %s', (_name, view, expected) => {
    expect(providerEndpoint(view, 'openclaw')).toBe(expected);
  });
});
