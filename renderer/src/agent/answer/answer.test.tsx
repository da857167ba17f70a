import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { AnswerReader, AnswerText, newLiveReading, paragraphPieces, PIECE_CHARS, readLiveText } from './AnswerText';
import { citationResolver, expandGroupedMarkers, numberRuns, sourceGroups } from './citations';
import { evidenceBlocks, groundQuestion, isMarkdownTable, perPassageShare, type EvidencePassage } from './evidence';
import { isSafeLink, normalizeRelativePath, resolveWorkspaceLink, workspaceFileLink } from './links';
import { BRACKET_REACH, citationMarkerNames, closeLiveMarkup, extendBlocks, MAX_CITATION_NAME, MAX_LINK_TARGET, MAX_LINK_TEXT, parseBlocks, parseInline, parseInlineLive, type Inline, type LiveInline, type ParsedBlocks } from './markdown';
import { Sources } from './Sources';

const passage = (n: number, extra: Partial<EvidencePassage> = {}): EvidencePassage => ({
  paper_id: `p${n}`,
  title: `Paper ${n}`,
  text: `Passage number ${n}.`,
  ...extra,
});
const render = (text: string, resolver = citationResolver(null, []), live = false) => renderToStaticMarkup(<AnswerText text={text} resolver={resolver} live={live} />);
const plain = (text: string, live = false) => renderToStaticMarkup(<AnswerText text={text} live={live} />);

describe('hostile answer text renders inert', () => {
  it.each([
    ['a script tag', '<script>alert(1)</script>'],
    ['an image with onerror', '<img src=x onerror="alert(1)">'],
    ['html in bold', '**<b onclick="x()">hi</b>**'],
    ['html in a code block', '```\n<script>alert(2)</script>\n```'],
  ])('%s stays text', (_name, text) => {
    const html = plain(text);
    expect(html).not.toMatch(/<script|<img|<b[\s>]|\son\w+="/i);
    expect(html).toContain('&lt;');
  });

  it.each([
    ['javascript:', '[x](javascript:alert(1))'],
    ['JavaScript behind a control character', '[x](\u0001JavaScript:alert(1))'],
    ['data:', '[x](data:text/html;base64,PHNjcmlwdD4=)'],
    ['file:', '[x](file:///etc/passwd)'],
    ['ftp:', '[x](ftp://host/a)'],
  ])('a %s link shows its text only', (_name, text) => {
    const html = plain(text);
    expect(html).not.toContain('<a');
    expect(html).toMatch(/<span class="agent-link-inert" title="[^"]*">x<\/span>/);
  });

  it.each([
    ['https', '[x](https://example.org/a?b#c)', 'https://example.org/a?b#c'],
    ['mailto', '[x](MAILTO:a@b.c)', 'MAILTO:a@b.c'],
    ['relative', '[x](docs/a:b)', 'docs/a:b'],
  ])('a %s link opens in a new window', (_name, text, href) => {
    expect(plain(text)).toContain(`<a class="agent-link" href="${href}" target="_blank" rel="noreferrer noopener">x</a>`);
  });
});

describe('markdown subset', () => {
  it('builds blocks, lists, rules and a title line', () => {
    const html = plain('Short title\n\nLine one\nLine two\n```\nstill paragraph\n\n1. one\n   more\n\n2. two\n- a\n\n***\n```js\nconst x = 1;\n```');
    expect(html).toContain('<p class="agent-answer-title">Short title</p>');
    expect(html).toContain('<p>Line one<br/>Line two<br/>```<br/>still paragraph</p>');
    expect(html).toContain('<ol><li>one more</li><li>two</li></ol><ul><li>a</li></ul><hr/>');
    expect(html).toContain('<pre class="agent-code-block" data-lang="js"><code>const x = 1;</code></pre>');
  });

  it('parses inline forms left to right; underscores inside words make italics', () => {
    expect(plain('a `**x**` **b _c_** snake_case_name')).toContain('a <code class="agent-code-inline">**x**</code> <strong>b <em>c</em></strong> snake<em>case</em>name');
  });

  // Text runs are plain string children: each must still stand whole, in order, between the
  // forms around it, with its line breaks, and markers without passages stay as written.
  it.each([
    ['text around bold, code and a marker', 'one **two** three `four` five [^e1] six', '<p>one <strong>two</strong> three <code class="agent-code-inline">four</code> five [^e1] six</p>'],
    ['line breaks inside and around bold', 'a\nb **c\nd** e\nf', '<p>a<br/>b <strong>c<br/>d</strong> e<br/>f</p>'],
    ['markers side by side', '[^a][^b] x', '<p>[^a][^b] x</p>'],
  ])('shows %s as written', (_name, text, html) => {
    expect(plain(text)).toBe(`<div class="agent-answer-text">${html}</div>`);
    expect(plain(text, true)).toBe(`<div class="agent-answer-text">${html}</div>`);
  });

  it('closes an unfinished bold run or code span of a live answer', () => {
    expect(plain('Think **bold', true)).toContain('Think <strong>bold</strong>');
    expect(plain('Think **bold', false)).toContain('Think **bold');
    expect(plain('run `code', true)).toContain('<code class="agent-code-inline">code</code>');
  });
});

describe('citations', () => {
  const five = [1, 2, 3, 4, 5].map((n) => passage(n, { citekey: n === 2 ? 'smith2020' : undefined, file_id: 'f', page_no: n }));
  it('numbers chips by first appearance within a run and marks unknown passages', () => {
    const html = render('A [^e2]. B [^e1]. C [^e2]. D [^e9].', citationResolver(null, five));
    expect(html.match(/>\[\d\]</g)).toEqual(['>[1]<', '>[2]<', '>[1]<']);
    expect(html).toContain('title="Unverified citation - not backed by the retrieved evidence">[?]</span>');
    expect(plain('D [^e9].')).toContain('D [^e9].');
  });

  it('makes chips plain elements: a button naming its marker when the passage opens, else text with a tooltip', () => {
    const kinds = [passage(1, { file_id: 'f', page_no: 3 }), passage(2, { file_id: 'f', page_no: 4, text: '  ' }), passage(3, { citekey: 'k' })];
    const html = render('A [^e1] B [^e2] C [^e3]', citationResolver(null, kinds));
    expect(html).toContain('<button type="button" class="agent-cite agent-cite-button" data-cite="e1">[1]</button>');
    expect(html).toContain('<button type="button" class="agent-cite agent-cite-button" data-cite="e2" title="e2 p.4">[2]</button>');
    expect(html).toContain('<span class="agent-cite" title="k">[3]</span>');
  });

  it('expands grouped markers', () => {
    expect(expandGroupedMarkers('x [^e1, e3] y [^e2,4]')).toBe('x [^e1][^e3] y [^e2][^e4]');
    expect(render('x [^e1,e3]', citationResolver(null, five)).match(/>\[\d\]</g)).toEqual(['>[1]<', '>[2]<']);
  });

  it('groups sources by paper with number runs and warns of weak matches', () => {
    const same = [1, 2, 3, 4, 5].map((n) => passage(n, { citekey: n === 4 ? 'other' : 'doe', confidence: n === 4 ? 0.2 : 0.9 }));
    const groups = sourceGroups('[^e1][^e2][^e3][^e4][^e5]', same);
    expect(groups.map((g) => [g.label, numberRuns(g.numbers)])).toEqual([
      ['doe', '1–3, 5'],
      ['other', '4'],
    ]);
    const html = renderToStaticMarkup(<Sources text="[^e2] then [^e1] [^e2]" evidence={five} client={null} />);
    expect(html).toContain('>[1] smith2020</button>');
    expect(renderToStaticMarkup(<Sources text="none cited" evidence={five.slice(0, 1)} client={null} />)).toContain('Grounded in your library (1 passage).');
    expect(renderToStaticMarkup(<Sources text="[^e4]" evidence={same} client={null} />)).toContain('other — lower-confidence match; verify against the source');
  });
});

describe('grounding', () => {
  it('shares the budget by passage count, at most eight, never below 240', () => {
    expect([perPassageShare(3), perPassageShare(12), perPassageShare(1, 1000), perPassageShare(8, 1000)]).toEqual([13333, 5000, 1000, 240]);
  });

  it('cuts long passages to their share and stops when the budget is spent', () => {
    const long = Array.from({ length: 12 }, (_, i) => passage(i + 1, { text: 'word '.repeat(2000) }));
    const { blocks, included } = evidenceBlocks(long);
    expect(included).toHaveLength(8);
    expect(blocks[0].length).toBeLessThanOrEqual('[e1] Paper 1\n'.length + 5000);
    expect(blocks[0].endsWith('…')).toBe(true);
    expect(blocks.join('').length).toBeLessThanOrEqual(40_000);
  });

  it('includes a table whole and uses the matched text otherwise', () => {
    const table = '| a | b |\n|:--|--:|\n' + '| 1 | 2 |\n'.repeat(2000);
    expect(isMarkdownTable(table)).toBe(true);
    const { blocks } = evidenceBlocks([passage(1, { text: table, page_no: 4, citekey: 'k' }), passage(2, { matched_text: ' match ' })], 60_000);
    expect(blocks[0]).toBe(`[e1] k, p. 4\n${table.trim()}`);
    expect(blocks[1]).toBe('[e2] Paper 2\nmatch');
  });

  it('builds the grounded prompt, or nothing when no passage has text', () => {
    expect(groundQuestion('q', [passage(1, { text: '  ' })])).toBeNull();
    const grounded = groundQuestion('Why?', [passage(1), passage(2)]);
    expect(grounded?.evidence).toHaveLength(2);
    expect(grounded?.prompt).toContain('Only e1..e2 exist.\n');
    expect(grounded?.prompt.endsWith('Question: Why?\n\nEvidence:\n[e1] Paper 1\nPassage number 1.\n[e2] Paper 2\nPassage number 2.')).toBe(true);
  });
});

describe('links', () => {
  it.each([
    ['rel/a.md', true],
    ['#top', true],
    ['?q=1', true],
    ['/abs', true],
    ['HTTPS://x', true],
    ['mailto:x@y', true],
    ['javascript:x', false],
    [' javascript:x', false],
    ['vbscript:x', false],
    ['data:,x', false],
    ['file:///x', false],
  ])('%s is safe: %s', (target, safe) => {
    expect(isSafeLink(target)).toBe(safe);
  });

  const root = '/home/u/paper';
  const origin = 'oskel://localhost';
  it.each([
    ['sections/discussion.tex', 'sections/discussion.tex'],
    [workspaceFileLink('sections/my file.tex'), 'sections/my file.tex'],
    ['oskel://workspace-file/?path=a%2Fb.tex', 'a/b.tex'],
    ['/home/u/paper/sections/discussion.tex', 'sections/discussion.tex'],
    ['http://localhost:5173/@fs/home/u/paper/x.tex', 'x.tex'],
    ['http://127.0.0.1/home/u/paper/x.tex#L3', 'x.tex'],
    ['./a/./b.tex', null],
    ['../outside.tex', null],
    ['/home/u/other/x.tex', null],
    ['/home/u/paper', null],
    ['file:///home/u/paper/x.tex', null],
    ['https://example.org/home/u/paper/x.tex', null],
    ['a%00b.tex', null],
  ])('%s resolves to %s', (target, rel) => {
    expect(resolveWorkspaceLink(target, root, origin)?.relPath ?? null).toBe(rel);
  });

  it('refuses to build a link for a path that does not normalise', () => {
    expect(() => workspaceFileLink('../x')).toThrow('invalid workspace file path');
    expect(normalizeRelativePath('./a//b.tex?x')).toBe('a/b.tex');
  });
});

describe('parsing stays linear and incremental', () => {
  // The forms as plain regular expressions tried at every special character: what the parser
  // must keep meaning, though these rescan to the end at every unmatched "[".
  const REFERENCE: Array<{ re: RegExp; make: (m: RegExpExecArray) => Inline }> = [
    { re: /\[\^([^\]\s]+)\]/y, make: (m) => ({ kind: 'citation', name: m[1], raw: m[0] }) },
    { re: /`([^`]+)`/y, make: (m) => ({ kind: 'code', text: m[1] }) },
    { re: /\*\*([\s\S]+?)\*\*/y, make: (m) => ({ kind: 'bold', children: reference(m[1]) }) },
    { re: /__([\s\S]+?)__/y, make: (m) => ({ kind: 'bold', children: reference(m[1]) }) },
    { re: /\*([^*\n]+)\*/y, make: (m) => ({ kind: 'italic', children: reference(m[1]) }) },
    { re: /_([^_\n]+)_/y, make: (m) => ({ kind: 'italic', children: reference(m[1]) }) },
    { re: /\[([^\]]*)\]\(([^)\s]+)\)/y, make: (m) => ({ kind: 'link', text: m[1], target: m[2] }) },
  ];
  function reference(text: string): Inline[] {
    const out: Inline[] = [];
    let plainText = '';
    for (let i = 0; i < text.length; ) {
      const form = /[[`*_]/.test(text[i]) ? REFERENCE.find((f) => ((f.re.lastIndex = i), f.re.test(text))) : undefined;
      if (!form) {
        plainText += text[i++];
        continue;
      }
      form.re.lastIndex = i;
      const m = form.re.exec(text) as RegExpExecArray;
      if (plainText) out.push({ kind: 'text', text: plainText });
      plainText = '';
      out.push(form.make(m));
      i += m[0].length;
    }
    if (plainText) out.push({ kind: 'text', text: plainText });
    return out;
  }
  // A small seeded generator: the same cases every run.
  const random = (seed: number) => () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

  it('reads every form as the plain expressions do, hostile brackets included', () => {
    const next = random(7);
    const alphabet = ['[', ']', '^', '(', ')', 'x', ' ', '\n', '*', '`', '_', 'e1', 'a/b'];
    for (let n = 0; n < 4000; n++) {
      const text = Array.from({ length: 1 + Math.floor(next() * 14) }, () => alphabet[Math.floor(next() * alphabet.length)]).join('');
      expect(parseInline(text), JSON.stringify(text)).toEqual(reference(text));
    }
    expect(parseInline('[^e1][x](https://a) [^ bad] [y](a b) [^e2')).toEqual([
      { kind: 'citation', name: 'e1', raw: '[^e1]' },
      { kind: 'link', text: 'x', target: 'https://a' },
      { kind: 'text', text: ' [^ bad] [y](a b) [^e2' },
    ]);
    expect(citationMarkerNames('[^[^e1] [^e2][^ x] [^e3')).toEqual(['[^e1', 'e2']);
  });

  it('a live text read again from where new text can change it reads as the whole text does', () => {
    const next = random(5);
    const pieces = ['[', ']', '^', '(', ')', 'x', ' ', '\n', '*', '**', '`', '_', 'e1', 'a/b', 'word '];
    for (let n = 0; n < 1500; n++) {
      let text = '';
      let live: LiveInline | null = null;
      for (let k = 0; k < 10; k++) {
        text += pieces[Math.floor(next() * pieces.length)];
        const shown = closeLiveMarkup(text);
        const read = parseInlineLive(live, text, shown);
        live = read.live;
        expect(read.live.nodes, JSON.stringify(text)).toEqual(parseInline(text));
        expect(read.nodes, JSON.stringify(shown)).toEqual(parseInline(shown));
      }
    }
  });

  it('hostile brackets are read again only near the end; forms past their bounds are plain text', () => {
    let text = '';
    let live: LiveInline | null = null;
    for (let k = 0; k < 30; k++) {
      text += '[^[x'.repeat(800);
      live = parseInlineLive(live, text).live;
      expect(live.resume.at).toBeGreaterThanOrEqual(text.length - MAX_LINK_TEXT - MAX_LINK_TARGET - 4);
    }
    expect(live?.nodes).toEqual([{ kind: 'text', text }]);
    const long = `[${'x'.repeat(MAX_LINK_TEXT + 1)}](y) [^${'n'.repeat(MAX_CITATION_NAME + 1)}]`;
    expect(parseInline(long)).toEqual([{ kind: 'text', text: long }]);
  });

  it('a text streamed in pieces parses as the whole text does, keeping the untouched blocks', () => {
    const next = random(11);
    const pieces = ['Title\n', '\n', 'para **bold', '** end\n', '- a\n', '\n', '- b', '\r', '\n', '1. one\n', '```js\n', 'code\n', '```\n', '***\n', 'text [^e1] ', '[x](y)\n\n', 'last'];
    for (let n = 0; n < 300; n++) {
      let text = '';
      let parsed: ParsedBlocks | null = null;
      for (let k = 0; k < 12; k++) {
        text += pieces[Math.floor(next() * pieces.length)];
        const before: ParsedBlocks | null = parsed;
        parsed = extendBlocks(parsed, text);
        expect(parsed.blocks, JSON.stringify(text)).toEqual(parseBlocks(text));
        if (before) for (let i = 0; i < before.blocks.length - 2; i++) expect(parsed.blocks[i]).toBe(before.blocks[i]);
      }
    }
  });

  it('a final text that differs from the streamed one parses as it reads whole, keeping the blocks well before the change', () => {
    const next = random(12);
    const pieces = ['Title\n', '\n', 'para **bold', '** end\n', '- a\n', '\n', '- b', '\r', '\n', '1. one\n', '```js\n', 'code\n', '```\n', '***\n', 'text [^e1] ', '[x](y)\n\n', 'last'];
    const pick = () => pieces[Math.floor(next() * pieces.length)];
    let kept = 0;
    for (let n = 0; n < 500; n++) {
      let streamed = '';
      for (let k = 0; k < 14; k++) streamed += pick();
      // Cut back anywhere, then a different ending (or none): trimmed white space, a rewritten last line.
      const cut = Math.floor(next() * (streamed.length + 1));
      const final = streamed.slice(0, cut) + (next() < 0.3 ? '' : pick());
      const before = extendBlocks(null, streamed);
      const parsed = extendBlocks(before, final);
      expect(parsed.blocks, JSON.stringify([streamed, final])).toEqual(parseBlocks(final));
      const first = [...final].findIndex((c, i) => c !== streamed[i]);
      const same = first === -1 ? final.length : first;
      const changed = before.starts.filter((s) => s <= same).length - 1;
      for (let i = 0; i < changed - 1; i++) expect(parsed.blocks[i]).toBe(before.blocks[i]);
      kept += Math.max(0, changed - 1);
    }
    expect(kept).toBeGreaterThan(500);
  });
});

describe('long paragraphs in pieces', () => {
  const flat = (nodes: Inline[]): string => nodes.map((n) => (n.kind === 'text' || n.kind === 'code' ? n.text : n.kind === 'citation' ? n.raw : n.kind === 'link' ? n.text : flat(n.children))).join('');
  it.each([
    ['hostile brackets without a break', '[^[x'.repeat(3000)],
    ['prose', 'The effect was **small** but `consistent` across [the sites](https://a.b). '.repeat(300)],
    ['astral characters', '😀'.repeat(5000)],
  ])('%s: nothing lost, no piece too long, text cut at white space when it has some', (_name, text) => {
    const nodes = parseInline(text);
    const pieces = paragraphPieces(nodes, 1000);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.map(flat).join('')).toBe(flat(nodes));
    for (const piece of pieces.slice(0, -1)) {
      const t = flat(piece);
      expect(t.length).toBeLessThanOrEqual(1000 + 80);
      if (/\s/.test(text) && piece[piece.length - 1].kind === 'text') expect(t).toMatch(/\s$/);
      expect(t.charCodeAt(t.length - 1) >= 0xd800 && t.charCodeAt(t.length - 1) <= 0xdbff).toBe(false);
    }
  });

  it('a short paragraph stays one piece, and a live one shows in pieces as it grows', () => {
    expect(paragraphPieces(parseInline('Short **one**.'))).toHaveLength(1);
    const html = plain('[^[x'.repeat(PIECE_CHARS / 2), true);
    expect(html.match(/class="agent-text-piece"/g)).toHaveLength(2);
  });
});

describe('a streamed answer renders as the whole answer does', () => {
  const three = [1, 2, 3].map((n) => passage(n, { file_id: 'f', page_no: n }));
  const filler = 'The effect was small but consistent across the sampled sites and years. '.repeat(20);
  // Answers whose readings a late "]" can change far back: grouped markers (with and without
  // white space and line breaks), hostile brackets, italics and links around markers.
  const ANSWERS: Array<[string, string]> = [
    ['grouped markers in blocks', 'Short title\n\nThe effect [^e1] was **small** [^e1, 2] and `code [^e1,e3]` [x](https://a.b) *it [^e2,\ne3] al*.\n\n- item [^e3]\n- item **b [^e1,2]**\n\n1. one [^e9] two [^e3,e1]'],
    ['grouped markers through a long paragraph', `${filler}[^e1, e2] `.repeat(6) + '**open bold [^e1,'],
    ['a broken line inside a marker under an italic run', `${filler.repeat(3)}*a [^e1,\n2] b* and _c [^e2,\n e3] d_ end`],
    ['a link whose target a marker completes', `${filler.repeat(3)}[a](x[^e1, e2]) and [^${'n'.repeat(150)}[^e1, 3] then [b](y[^e2,\n3])`],
    ['hostile brackets around markers', `${'[^[x'.repeat(1200)}[^e1, 2]${'[^[x'.repeat(900)}[^e3,e1]`],
  ];
  /** How each chunking cuts a text: the ends of its pieces. */
  const CHUNKINGS: Array<[string, (text: string) => number[]]> = [
    ['whole', (text) => [text.length]],
    ['every 7 characters', (text) => Array.from({ length: Math.ceil(text.length / 7) }, (_, i) => Math.min(text.length, (i + 1) * 7))],
    // "[" | "^1]", "[^e1," | " 2]" and the like: every marker cut at each of its characters.
    ['inside every marker', (text) => [...text.matchAll(/\[\^e[^\]]*\]/g)].flatMap((m) => Array.from({ length: m[0].length }, (_, k) => (m.index ?? 0) + k + 1)).concat(text.length)],
    [
      'seeded random pieces',
      (text) => {
        let seed = text.length;
        const cuts: number[] = [];
        for (let at = 0; at < text.length; ) cuts.push((at = Math.min(text.length, at + 1 + ((seed = (seed * 1103515245 + 12345) % 2147483648) % 900))));
        return cuts;
      },
    ],
  ];
  const markup = (nodes: ReturnType<AnswerReader['render']>) => renderToStaticMarkup(<div className="agent-answer-text">{nodes}</div>);

  describe.each(ANSWERS)('%s', (_name, answer) => {
    it.each(CHUNKINGS)('streamed %s', (_chunking, cutsOf) => {
      for (const resolver of [citationResolver(null, three), undefined]) {
        const reader = new AnswerReader();
        const cuts = [...new Set(cutsOf(answer))].filter((c) => c > 0).sort((a, b) => a - b);
        cuts.forEach((cut, k) => {
          const text = answer.slice(0, cut);
          const nodes = reader.render(text, { resolver, live: true });
          // Every step for the short answer; a sample of steps for the long ones.
          if (answer.length < 500 || k % 60 === 0 || k === cuts.length - 1) {
            expect(markup(nodes), JSON.stringify(text.slice(-40))).toBe(renderToStaticMarkup(<AnswerText text={text} resolver={resolver} live />));
          }
        });
        expect(markup(reader.render(answer, { resolver }))).toBe(renderToStaticMarkup(<AnswerText text={answer} resolver={resolver} />));
      }
    }, 30_000);
  });

  it('a live text with grouped markers reads as the whole text does, whatever its pieces', () => {
    const next = (() => {
      let seed = 3;
      return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    })();
    const pieces = ['[', ']', '^', '^e', 'e1', ',', ', ', '2', '\n', ' ', '*', '**', '`', '_', '(', ')', 'x', 'word ', filler, '[^[x'.repeat(300)];
    for (let n = 0; n < 400; n++) {
      const state = newLiveReading(true);
      let text = '';
      for (let k = 0; k < 24; k++) {
        text += pieces[Math.floor(next() * pieces.length)];
        const whole = parseInline(expandGroupedMarkers(closeLiveMarkup(text)));
        expect(readLiveText(state, text), JSON.stringify(text.slice(-60))).toEqual(whole);
      }
    }
  });

  // A late "]" turns the undecided tail into markers: forms that began before it, at any
  // distance from the points a reading is kept at, read again as the whole text does.
  it.each([
    ['a link whose target the marker ends', (pad: number) => `${'y'.repeat(pad)}[a](x[^e1, `, '2]) after'],
    ['a citation whose name the marker ends', (pad: number) => `${'y'.repeat(pad)}[^n[^e1, `, '2] after'],
    ['an italic run the marker no longer breaks', (pad: number) => `*${'y'.repeat(pad + BRACKET_REACH)}[^e1,\n`, '2] after*'],
  ])('%s', (_name, before, after) => {
    for (let pad = 1000; pad < 1040; pad++) {
      const state = newLiveReading(true);
      readLiveText(state, before(pad));
      const text = before(pad) + after;
      expect(readLiveText(state, text), `pad ${pad}`).toEqual(parseInline(expandGroupedMarkers(closeLiveMarkup(text))));
    }
  });

  it('a grouped marker completed far into a long text reads again only near it', () => {
    const state = newLiveReading(true);
    const start = `**b** ${filler.repeat(10)} **c** ${filler.repeat(5)}`;
    const first = readLiveText(state, `${start}[^e1, `);
    const second = readLiveText(state, `${start}[^e1, 2] more`);
    // The bold runs far before the marker are the nodes of the earlier reading.
    expect(second[0]).toBe(first[0]);
    expect(second[2]).toBe(first[2]);
    expect(state.inline?.resume.at).toBeGreaterThan(start.length - BRACKET_REACH);
    expect(second.filter((n) => n.kind === 'citation').map((n) => (n.kind === 'citation' ? n.raw : ''))).toEqual(['[^e1]', '[^e2]']);
  });

  it('finished blocks keep their elements while the last block grows', () => {
    const reader = new AnswerReader();
    const resolver = citationResolver(null, three);
    const first = reader.render('One [^e2].\n\nTwo [^e1,e3].\n\nThree', { resolver, live: true });
    const second = reader.render('One [^e2].\n\nTwo [^e1,e3].\n\nThree and four [^e3, 2]', { resolver, live: true });
    expect(second[0]).toBe(first[0]);
    expect(markup(second)).toContain('Three and four <button');
    expect(markup(second).match(/>\[\d\]</g)).toEqual(['>[1]<', '>[2]<', '>[3]<', '>[3]<', '>[1]<']);
  });

  it('a final text that differs from the streamed one near its end keeps the elements before the change', () => {
    const reader = new AnswerReader();
    const resolver = citationResolver(null, three);
    const head = 'One [^e2].\n\nTwo [^e1,e3].\n\nThree.\n\n';
    const streamed = reader.render(`${head}Four and **fi  \n\n`, { resolver, live: true });
    const final = `${head}Four and five.`;
    const shown = reader.render(final, { resolver });
    expect(shown[0]).toBe(streamed[0]);
    expect(shown[1]).toBe(streamed[1]);
    expect(markup(shown)).toBe(renderToStaticMarkup(<AnswerText text={final} resolver={resolver} />));
  });
});
