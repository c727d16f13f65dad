// The pet page's element tree: one stage holding every visual piece of the
// pet as an absolutely placed element. Built once by the page shell, before
// the pet script starts; the script looks the elements up by id.

import { shellTexts } from './uiTexts';

interface Spec {
  tag: string;
  id?: string;
  classes?: string[];
  attrs?: Record<string, string>;
  text?: string;
  children?: Spec[];
}

const hidden = { 'aria-hidden': 'true' };

function skeletonSpec(texts: ReturnType<typeof shellTexts>): Spec {
  return {
    tag: 'main',
    id: 'stage',
    attrs: { 'aria-label': 'Mirevan desktop pet' },
    children: [
      { tag: 'section', id: 'play-game-layer', classes: ['play-game-layer'], attrs: hidden },
      {
        tag: 'section',
        id: 'play-hold-meter',
        classes: ['play-hold-meter'],
        attrs: hidden,
        children: [{ tag: 'span', text: 'GAMES' }, { tag: 'i' }],
      },
      {
        tag: 'section',
        id: 'play-scoreboard',
        classes: ['play-scoreboard'],
        attrs: { 'aria-live': 'polite' },
        children: [
          { tag: 'span', id: 'play-score-label', classes: ['score-label'], text: texts.scoreLabel },
          { tag: 'strong', id: 'play-score-value', text: '0 / 0' },
          { tag: 'small', id: 'play-score-hint', text: texts.scoreHint },
        ],
      },
      { tag: 'div', id: 'teleport-origin', classes: ['teleport-vortex', 'teleport-vortex--origin'], attrs: hidden },
      {
        tag: 'div',
        id: 'teleport-destination',
        classes: ['teleport-vortex', 'teleport-vortex--destination'],
        attrs: hidden,
      },
      {
        tag: 'section',
        id: 'pal-say',
        classes: ['pal-say'],
        attrs: { 'aria-live': 'polite' },
        children: [
          { tag: 'span', id: 'pal-say-text', text: `* ${texts.hello}` },
          { tag: 'span', id: 'pal-bubble-progress', classes: ['pal-bubble-progress'], attrs: hidden, children: [{ tag: 'i' }] },
          {
            tag: 'form',
            id: 'pal-chat-form',
            classes: ['pal-chat-form'],
            children: [
              {
                tag: 'button',
                id: 'pal-chat-attach',
                classes: ['pal-chat-attach'],
                attrs: { type: 'button', 'aria-label': texts.attachFiles, title: texts.attachFiles },
                text: '+',
              },
              {
                tag: 'input',
                id: 'pal-chat-input',
                attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false', placeholder: texts.askPlaceholder },
              },
              { tag: 'input', id: 'pal-chat-file', attrs: { type: 'file', multiple: '', hidden: '' } },
              { tag: 'button', id: 'pal-chat-send', attrs: { type: 'submit' }, text: '->' },
            ],
          },
          { tag: 'small', id: 'pal-chat-status', classes: ['pal-chat-status'] },
        ],
      },
      {
        tag: 'button',
        id: 'chat-session-indicator',
        classes: ['chat-session-indicator'],
        attrs: { type: 'button', 'aria-label': texts.chatHistory, 'aria-expanded': 'false' },
        text: '*',
      },
      {
        tag: 'section',
        id: 'chat-history',
        classes: ['chat-history'],
        attrs: { 'aria-label': texts.chatHistory },
        children: [{ tag: 'div', id: 'chat-history-list', classes: ['chat-history-list'] }],
      },
      {
        tag: 'button',
        id: 'pal',
        classes: ['pal'],
        attrs: { type: 'button', 'aria-label': 'Mirevan' },
        children: [{ tag: 'span', id: 'pal-sprite', classes: ['pal-sprite'], attrs: hidden }],
      },
    ],
  };
}

function build(document: Document, spec: Spec): HTMLElement {
  const element = document.createElement(spec.tag);
  if (spec.id) element.id = spec.id;
  if (spec.classes) element.classList.add(...spec.classes);
  for (const [name, value] of Object.entries(spec.attrs ?? {})) element.setAttribute(name, value);
  // Texts are set as text, never as markup.
  if (spec.text !== undefined) element.textContent = spec.text;
  for (const child of spec.children ?? []) element.append(build(document, child));
  return element;
}

// Renders the skeleton into the root element (replacing its content) and
// returns the stage.
export function renderSkeleton(document: Document, root: HTMLElement, browserLanguage: string | undefined): HTMLElement {
  const stage = build(document, skeletonSpec(shellTexts(browserLanguage)));
  root.replaceChildren(stage);
  return stage;
}
