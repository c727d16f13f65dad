import { describe, expect, it } from 'vitest';
import {
  compactAnswerSummary,
  extractAiAnswerParts,
  parseAnswerSummary,
  parseScreenTutorCue,
  readScreenTutorCuePayload,
  removeMarkers,
  screenTutorCuePayload,
  screenTutorCuesToScreenPoints,
} from './answerMarkers';

const osd = (content: string) => `[[mirevan_osd:${content}]]`;
const summary = (content: string) => `[[mirevan_summary:${content}]]`;

describe('parseScreenTutorCue', () => {
  it.each([
    ['JSON', '{"n":2,"x":500,"y":300,"label":"Save"}', { n: 2, x: 500, y: 300, label: 'Save' }],
    ['numeric texts count', '{"x":"500","y":"20.5"}', { n: null, x: 500, y: 20.5, label: '' }],
    ['index and target stand in', '{"index":3,"x":1,"y":2,"target":"  File   menu "}', { n: 3, x: 1, y: 2, label: 'File menu' }],
    ['number out of range is none', '{"n":7,"x":1,"y":2}', { n: null, x: 1, y: 2, label: '' }],
    ['number rounds', '{"n":1.6,"x":1,"y":2}', { n: 2, x: 1, y: 2, label: '' }],
    ['label that is no text is empty', '{"x":1,"y":2,"label":5}', { n: null, x: 1, y: 2, label: '' }],
    ['loose with "="', 'x=120, y=80, label=Save button', { n: null, x: 120, y: 80, label: 'Save button' }],
    ['loose quoted label', 'x=120; y=80; label="Save, now"', { n: null, x: 120, y: 80, label: 'Save, now' }],
    ['loose single quotes and n', "n: 4 x: 1.5 y: 2 label: 'Ok'", { n: 4, x: 1.5, y: 2, label: 'Ok' }],
    ['loose keys in capitals', 'X=10, Y=20, LABEL=Go', { n: null, x: 10, y: 20, label: 'Go' }],
    ['blank after the brace', '{ x: 500, y: 300}', { n: null, x: 500, y: 300, label: '' }],
    ['above 1000 is kept here', '{"x":1500,"y":10}', { n: null, x: 1500, y: 10, label: '' }],
  ])('%s', (_name, content, expected) => {
    expect(parseScreenTutorCue(content)).toEqual(expected);
  });

  it.each([
    ['empty', '   '],
    ['key right after the brace', '{x: 500, y: 300}'],
    ['negative JSON coordinate', '{"x":-5,"y":10}'],
    ['negative loose coordinate', 'x=-5, y=10'],
    ['missing y', '{"x":5}'],
    ['null coordinate', '{"x":null,"y":1}'],
    ['plain words', 'the save button'],
  ])('%s gives no cue', (_name, content) => {
    expect(parseScreenTutorCue(content)).toBeNull();
  });

  it('cuts a label at 48 code units without splitting an emoji', () => {
    // 47 letters, then an emoji of two code units: unit 48 is its first half.
    const label = `${'a'.repeat(47)}😀tail`;
    const cue = parseScreenTutorCue(JSON.stringify({ x: 1, y: 1, label }));
    expect(cue?.label).toBe('a'.repeat(47));
    expect(cue?.label).not.toMatch(/[\uD800-\uDFFF]/);
  });
});

describe('parseAnswerSummary', () => {
  it.each([
    ['JSON text', '{"text":"Open the menu"}', 'Open the menu'],
    ['JSON summary key', '{"summary":"  two   words "}', 'two words'],
    ['empty JSON text falls to bubble', '{"text":"","bubble":"B"}', ''],
    ['plain text', 'Open the File menu', 'Open the File menu'],
    ['loose key with semicolon in the value', 'text=Click Save; then close', 'Click Save; then close'],
    ['loose bare value stops at a comma', 'short: Save it, please', 'Save it'],
    ['loose quoted', "bubble='Hi, there'", 'Hi, there'],
    ['empty', '  ', ''],
  ])('%s', (_name, content, expected) => {
    expect(parseAnswerSummary(content)).toBe(expected);
  });

  it('cuts at 96 code units, and an emoji at the cut goes whole', () => {
    expect(parseAnswerSummary(JSON.stringify({ text: 'x'.repeat(120) }))).toBe('x'.repeat(96));
    const cut = parseAnswerSummary(JSON.stringify({ text: `${'x'.repeat(95)}🎉🎉` }));
    expect(cut).toBe('x'.repeat(95));
  });
});

describe('extractAiAnswerParts', () => {
  it('splits detail, summary and cues', () => {
    const answer = [
      'Click the Save button.   ',
      '',
      '',
      '',
      'Then close.',
      osd('{"n":1,"x":100,"y":200,"label":"Save"}'),
      osd('{"x":900,"y":50}'),
      summary('{"text":"Press Save"}'),
    ].join('\n');
    const parts = extractAiAnswerParts(answer);
    expect(parts.detail).toBe('Click the Save button.\n\nThen close.');
    expect(parts.summary).toBe('Press Save');
    expect(parts.cues).toEqual([
      { n: 1, x: 100, y: 200, label: 'Save' },
      { n: 2, x: 900, y: 50, label: '' },
    ]);
    expect(parts.cue).toEqual(parts.cues[0]);
  });

  it('recognises blanks around the name and colon, and capitals', () => {
    const parts = extractAiAnswerParts('Here [[  MIREVAN_OSD  :  x=120, y=80, label=Save button  ]] done');
    expect(parts.cues).toEqual([{ n: 1, x: 120, y: 80, label: 'Save button' }]);
    expect(parts.detail).toBe('Here  done');
  });

  it('keeps five of six cues and removes all six', () => {
    const markers = Array.from({ length: 6 }, (_, i) => osd(`{"x":${i},"y":${i}}`)).join('\n');
    const parts = extractAiAnswerParts(`A\n${markers}`);
    expect(parts.cues.map((cue) => cue.x)).toEqual([0, 1, 2, 3, 4]);
    expect(parts.detail).toBe('A');
  });

  it('numbers cues without a number by their position', () => {
    const parts = extractAiAnswerParts(osd('{"n":3,"x":1,"y":1}') + osd('{"x":2,"y":2}'));
    expect(parts.cues.map((cue) => cue.n)).toEqual([3, 2]);
  });

  it('invalid markers go without effect; only the first summary counts', () => {
    const parts = extractAiAnswerParts(
      `Text ${osd('{"x":-1,"y":1}')} ${summary('{"text":"first"}')} ${summary('{"text":"second"}')}`,
    );
    expect(parts.cues).toEqual([]);
    expect(parts.summary).toBe('first');
    expect(parts.detail).toBe('Text');
  });

  it.each([
    ['an unfinished summary', 'Answer here.\n[[mirevan_summary:{"text":"Cli', 'Answer here.'],
    ['an unfinished location', 'Answer.\n[[MIREVAN_OSD:{"x":1', 'Answer.'],
    ['the earlier of both openings', 'A [[mirevan_osd:{ B [[mirevan_summary:{', 'A'],
  ])('cuts %s off the detail', (_name, answer, detail) => {
    expect(extractAiAnswerParts(answer).detail).toBe(detail);
  });

  it('an answer of markers only has an empty detail', () => {
    const parts = extractAiAnswerParts(`${osd('{"x":1,"y":1}')}\n${summary('Open it')}`);
    expect(parts.detail).toBe('');
    expect(parts.summary).toBe('Open it');
  });

  it.each([[undefined], [null], ['']])('reads %s as an empty answer', (value) => {
    expect(extractAiAnswerParts(value)).toEqual({ detail: '', summary: '', cue: null, cues: [] });
  });
});

// The markers as a backtracking regular expression reads them; the reader
// must find the same matches and contents on ordinary answers.
const markerPattern = (name: string) => new RegExp(`\\[\\[\\s*${name}\\s*:\\s*([\\s\\S]*?)\\s*\\]\\]`, 'gi');

describe('removeMarkers', () => {
  it.each([
    ['two markers and text', 'a [[mirevan_osd:{"x":1}]] b [[ Mirevan_OSD :\n x=2 \n]] c'],
    ['empty content', 'x [[mirevan_osd:   ]] y [[mirevan_osd:]]'],
    ['an opening without a name before a marker', '[[[[ [[mirevan_osd:1]]]'],
    ['another marker name stays', '[[mirevan_summary:s]] [[mirevan_osdx:1]] [[mirevan_osd:2]]'],
    ['no closing brackets', 'text [[mirevan_osd: x=1 and more'],
    ['brackets inside the content', '[[mirevan_osd: a [ b ] c ]]]] tail'],
    ['unicode blanks around the content', '[[\u00a0mirevan_osd\u3000:\u2028 x \ufeff]]'],
    ['a dotless capital I is no i', '[[mİrevan_osd:1]]'],
  ])('finds what the pattern finds: %s', (_name, text) => {
    const expected: string[] = [];
    const rest = text.replace(markerPattern('mirevan_osd'), (_m, content: string) => {
      expected.push(content);
      return '';
    });
    const found: string[] = [];
    expect(removeMarkers(text, 'mirevan_osd', (content) => found.push(content))).toBe(rest);
    expect(found).toEqual(expected);
  });

  // Each of these kept the pet page busy for seconds with a backtracking
  // reader (an unclosed marker and 3,000 blanks: 8.9 s). Their time is
  // measured by tools/bench/answer-markers.mjs; here they must finish well
  // within the test's time-out and read as expected.
  const blanks = (n: number) => ' '.repeat(n);
  it.each([
    ['an unclosed marker and 3,000 blanks', `Answer [[mirevan_osd:${blanks(3000)}`, 'Answer', ''],
    ['an unclosed summary with blanks around its name', `A [[ mirevan_summary :${' \t'.repeat(50_000)}x`, `A [[ mirevan_summary :${' \t'.repeat(50_000)}x`, ''],
    ['a blank run with no line feed after it', `A${blanks(200_000)}B`, `A${blanks(200_000)}B`, ''],
    ['a blank run before a line feed', `A${blanks(200_000)}\nB`, 'A\nB', ''],
    ['a summary of 1 MB of blanks', `A [[mirevan_summary: text=${blanks(1_000_000)}x]]`, 'A', 'x'],
    // Only the last unclosed opening cuts the detail.
    ['many openings that never close', `A ${'[[mirevan_osd: x=1 '.repeat(20_000)}`, `A ${'[[mirevan_osd: x=1 '.repeat(19_999)}`.trim(), ''],
    ['a million brackets', '[['.repeat(500_000), '[['.repeat(500_000), ''],
  ])('reads %s in linear time', (_name, answer, detail, summaryText) => {
    const parts = extractAiAnswerParts(answer);
    // Compared as a flag: a failure would otherwise print megabytes.
    expect(parts.detail === detail, `detail of ${parts.detail.length} characters`).toBe(true);
    expect(parts.summary).toBe(summaryText);
    expect(compactAnswerSummary(parts.detail).length).toBeLessThanOrEqual(96 * 2);
  });

  it('reads a 3 MB answer with markers at its end', () => {
    const body = 'A line of an ordinary answer.\n'.repeat(100_000);
    const parts = extractAiAnswerParts(`${body}${osd('{"x":10,"y":20}')}\n${summary('{"text":"Done"}')}`);
    expect(parts.detail === body.trim(), `detail of ${parts.detail.length} characters`).toBe(true);
    expect(parts.summary).toBe('Done');
    expect(parts.cues).toEqual([{ n: 1, x: 10, y: 20, label: '' }]);
    expect(compactAnswerSummary(parts.detail)).toBe(`${'A line of an ordinary answer. '.repeat(4).slice(0, 93)}...`);
  });
});

describe('compactAnswerSummary', () => {
  it.each([
    ['96 characters whole', 'a'.repeat(96), 'a'.repeat(96)],
    ['100 characters to 93 and dots', 'a'.repeat(100), `${'a'.repeat(93)}...`],
    ['white space collapsed', '  a \n\n b\t c ', 'a b c'],
    // Emoji count as one character each: 96 of them stay whole.
    ['emoji are code points', '😀'.repeat(96), '😀'.repeat(96)],
    ['emoji at the cut', `${'a'.repeat(92)}${'😀'.repeat(10)}`, `${'a'.repeat(92)}😀...`],
    ['not a text', 42, ''],
  ])('%s', (_name, text, expected) => {
    expect(compactAnswerSummary(text)).toBe(expected);
  });
});

describe('screen points', () => {
  const cues = [
    { n: 1, x: 500, y: 500, label: 'Mid' },
    { n: 2, x: 1500, y: -0, label: '' },
  ];

  it('scales box coordinates over the screen area, holding them to the edge', () => {
    const capture = { screenRect: { x: 100, y: 50, width: 800, height: 600 }, window: { x: 0, y: 0, width: 1, height: 1 } };
    expect(screenTutorCuesToScreenPoints(cues, capture, 'Here')).toEqual([
      { n: 1, x: 500, y: 350, label: 'Mid' },
      { n: 2, x: 900, y: 50, label: 'Here' },
    ]);
  });

  it('uses the window without a screen area, and drops every cue of an unusable area', () => {
    const windowOnly = { window: { id: 7, x: 10, y: 20, width: 100, height: 200 } };
    expect(screenTutorCuesToScreenPoints(cues.slice(0, 1), windowOnly, 'Here')).toEqual([
      { n: 1, x: 60, y: 120, label: 'Mid' },
    ]);
    expect(screenTutorCuesToScreenPoints(cues, { screenRect: { x: 0, y: 0, width: 0, height: 5 } }, 'Here')).toEqual([]);
    expect(screenTutorCuesToScreenPoints(cues, null, 'Here')).toEqual([]);
  });

  it('builds and reads the cue payload', () => {
    const points = [{ n: 1, x: 5, y: 6, label: 'A' }];
    const payload = screenTutorCuePayload(points, 'Look', 'chat-1');
    expect(payload).toEqual({ points, x: 5, y: 6, label: 'A', text: 'Look', sessionId: 'chat-1' });
    expect(screenTutorCuePayload([], 'Look', null)).toBeNull();
    expect(readScreenTutorCuePayload(payload)).toEqual({ points, text: 'Look', sessionId: 'chat-1' });
    expect(readScreenTutorCuePayload({ x: 1, y: 2, label: 'B', message: 'M' })).toEqual({
      points: [{ n: 1, x: 1, y: 2, label: 'B' }],
      text: 'M',
      sessionId: null,
    });
  });
});
