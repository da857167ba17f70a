import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { openNodePdf, pdflatex, popplerWords, type LatexPdf, type WordBox } from '../../test/latexPdf';
import type { PdfRect } from '../target';
import {
  buildPageText,
  findTextMatches,
  afterTextQuiet,
  forgetText,
  locateInText,
  locateSnippet,
  mergeRectsIntoLines,
  normalizeSearchText,
  prepareText,
  refineHighlight,
  snapRectsToText,
  toTextItems,
  type TextItem,
  type TextPage,
} from './textLocation';

const item = (str: string, x = 0, y = 0, width = 10, height = 10): TextItem => ({ str, transform: [height, 0, 0, height, x, y], width, height });

/** A page of the renderer made of the given items, `height` points high. */
const fakePage = (items: TextItem[], height = 800, rotate = 0): TextPage => ({
  rotate,
  getViewport: () => ({ height, transform: [1, 0, 0, -1, 0, height] }),
  getTextContent: async () => ({ items }),
});

describe('normalizeSearchText and buildPageText', () => {
  it.each([
    ['  Mixed\tCASE\n text ', 'mixed case text'],
    ['soft\u00adhyphen', 'softhyphen'],
    ['', ''],
  ])('normalises %j to %j', (input, expected) => expect(normalizeSearchText(input)).toBe(expected));

  it.each<[string[], string]>([
    [['exam-', 'ple'], 'example'],
    [['exam\u2010', 'ple'], 'example'],
    [['state', 'of'], 'state of'],
    [['state ', 'of'], 'state of'],
    [['state', ' of'], 'state of'],
    [['Two  Words', '', 'Here'], 'two words here'],
    [['soft\u00ad', 'ware'], 'soft ware'],
    [['\u00ad', 'x'], 'x'],
    // A capital whose lower case is two code units: one entry for each.
    [['\u0130stanbul', 'ISTANBUL'], 'i\u0307stanbul istanbul'],
    // Every kind of white space is one space; controls that are not white space stay.
    [['tab\there\nand\r\n\u000b\u000cthere'], 'tab here and there'],
    [['no\u00a0break\u3000wide\u2028line'], 'no break wide line'],
    [['a\u001fb'], 'a\u001fb'],
    [[' ', '\t', 'x '], 'x '],
    [['MIXED \u00dcn\u00efcode \u00c0B'], 'mixed \u00fcn\u00efcode \u00e0b'],
    // A character outside the basic plane is lower-cased whole; a lone surrogate is kept as it is.
    [['\u{10400}BC'], '\u{10428}bc'],
    [['\ud800 A', 'Z\udc00'], '\ud800 a z\udc00'],
  ])('items %j give %j', (strs, text) => {
    const built = buildPageText(strs.map((s) => item(s)));
    expect(built.text).toBe(text);
    expect(built.runOf).toHaveLength(text.length);
  });

  it('maps every character back to the item it came from', () => {
    const built = buildPageText([item('ab-'), item('cd'), item('ef')]);
    expect(built.text).toBe('abcd ef');
    expect(built.runOf).toEqual([0, 0, 1, 1, 2, 2, 2]);
  });
});

describe('pages with many items', () => {
  it('maps a match to its own item past 65,536 items', async () => {
    const items = Array.from({ length: 70_000 }, (_, i) => item('ab', 10, 700 - (i % 50) * 12));
    items[69_999] = item('zeppelin', 300, 100, 60, 10);
    const [match] = await findTextMatches(fakePage(items), 'Zeppelin');
    expect(match).toEqual([{ l: 300, t: 690, r: 360, b: 700, coord_origin: 'TOPLEFT' }]);
  });
});

describe('rectangles', () => {
  it('merges item rectangles into one rectangle per line, top line first', () => {
    const lines = mergeRectsIntoLines([
      { l: 50, r: 90, t: 88, b: 100, baseline: 700 },
      { l: 10, r: 40, t: 50, b: 60, baseline: 740 },
      { l: 45, r: 80, t: 49, b: 61, baseline: 742.5 },
      { l: 10, r: 45, t: 90, b: 101, baseline: 699 },
    ]);
    expect(lines).toEqual([
      { l: 10, t: 49, r: 80, b: 61, coord_origin: 'TOPLEFT' },
      { l: 10, t: 88, r: 90, b: 101, coord_origin: 'TOPLEFT' },
    ]);
    expect(mergeRectsIntoLines([])).toEqual([]);
  });

  const items = [item('first', 100, 700, 40, 10), item('second', 150, 700, 50, 10), item('below', 100, 600, 40, 10)];
  it.each<[string, PdfRect[]]>([
    ['TOPLEFT', [{ l: 95, t: 85, r: 210, b: 105, coord_origin: 'TOPLEFT' }]],
    ['no origin', [{ l: 95, t: 85, r: 210, b: 105 }]],
    ['BOTTOMLEFT', [{ l: 95, t: 695, r: 210, b: 715, coord_origin: 'BOTTOMLEFT' }]],
  ])('snaps rough %s rectangles to the line they cover', (_, rough) => {
    expect(snapRectsToText(items, rough, 800)).toEqual([{ l: 100, t: 90, r: 200, b: 100, coord_origin: 'TOPLEFT' }]);
  });

  it('keeps rough rectangles that cover no text, and an empty list', () => {
    const rough = [{ l: 300, t: 300, r: 320, b: 310 }];
    expect(snapRectsToText(items, rough, 800)).toBe(rough);
    expect(snapRectsToText(items, [], 800)).toEqual([]);
  });
});

describe('locating a snippet in synthetic items', () => {
  const words = 'the quick brown fox jumps over the lazy dog near the river bank'.split(' ');
  const line = words.map((w, i) => item(w, 20 + i * 40, 700, 30, 10));
  it.each<[string, string, boolean | null]>([
    ['exact, other case and spaces', 'QUICK   brown\nfox', true],
    ['one word of many changed', 'brown fox jumps over the lazy cat near', false],
    ['five characters', 'quick', null],
    ['one long word only', 'brown xx', null],
    ['too many words changed', 'brown cat leaps under the sleepy hound', null],
  ])('%s', (_, snippet, exact) => {
    const found = locateSnippet(line, snippet, 800);
    if (exact === null) expect(found).toBeNull();
    else expect(found).toMatchObject({ exact, rects: [{ t: 90, b: 100, coord_origin: 'TOPLEFT' }] });
  });

  it('finds non-overlapping matches only', async () => {
    expect(await findTextMatches(fakePage([item('aaaa', 0, 700, 40)]), 'aa')).toHaveLength(2);
    expect(await findTextMatches(fakePage([item('aaaa')]), '   ')).toEqual([]);
  });

  it('reads a page once for repeated finds, and again after its text was forgotten', async () => {
    const page = fakePage(line);
    const read = vi.spyOn(page, 'getTextContent');
    expect(await findTextMatches(page, 'fox')).toHaveLength(1);
    expect(await findTextMatches(page, 'quick')).toHaveLength(1);
    expect(read).toHaveBeenCalledTimes(1);
    forgetText([page]);
    expect(await findTextMatches(page, 'fox')).toHaveLength(1);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('does nothing on a page turned by 90 degrees', async () => {
    const page = fakePage(line, 800, 90);
    const rough = [{ l: 1, t: 2, r: 3, b: 4 }];
    expect(await findTextMatches(page, 'fox')).toEqual([]);
    expect(await refineHighlight(page, rough, 'quick brown fox')).toBe(rough);
  });

  it('falls back to the rough rectangles when the text cannot be read, and a find fails instead of finding nothing', async () => {
    const page: TextPage = { rotate: 0, getViewport: () => ({ height: 800, transform: [1, 0, 0, -1, 0, 800] }), getTextContent: () => Promise.reject(new Error('gone')) };
    const rough = [{ l: 1, t: 2, r: 3, b: 4 }];
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await refineHighlight(page, rough, 'quick brown fox')).toBe(rough);
    expect(logged).toHaveBeenCalled();
    logged.mockRestore();
    await expect(findTextMatches(page, 'fox')).rejects.toThrow('gone');
  });
});

// Real documents: items as pdf.js reads them from pdflatex output, boxes as poppler reads them.
const SOURCE = String.raw`\documentclass{article}
\usepackage[paperwidth=300pt,paperheight=400pt,margin=30pt]{geometry}
\pagestyle{empty}
\begin{document}
\noindent\parbox{95pt}{Representational considerations of electromagnetism and thermodynamics demonstrate extraordinary characteristics of superconductivity.}

\bigskip\noindent State of the art methods rely on careful measurement. Careful readers repeat careful steps.
\clearpage
\pdfpageattr{/CropBox [20 25 290 395]}
\noindent Crop box words sit away from the origin of the page.
\clearpage
\pdfpageattr{/Rotate 90}
\noindent A turned page with searchable words.
\end{document}
`;

describe('text location on PDFs set by pdflatex', () => {
  let pdf: LatexPdf;
  let pages: TextPage[];
  beforeAll(async () => {
    pdf = pdflatex(SOURCE);
    const doc = await openNodePdf(pdf.bytes);
    pages = await Promise.all([1, 2, 3].map((n) => doc.getPage(n)));
  }, 60_000);
  afterAll(() => pdf?.remove());

  /** Whether the centre of every poppler box lies in one of the rectangles (within `slack` points). */
  const covers = (rects: PdfRect[], boxes: WordBox[], slack = 1.5) =>
    boxes.every((w) => {
      const cx = (w.xMin + w.xMax) / 2;
      const cy = (w.yMin + w.yMax) / 2;
      return rects.some((r) => cx >= r.l - slack && cx <= r.r + slack && cy >= r.t - slack && cy <= r.b + slack);
    });
  const boxesOf = (page: number, words: string[]) => {
    const all = popplerWords(pdf.path, page);
    return words.map((word) => {
      const box = all.find((w) => w.word.replace(/[.,]$/, '') === word);
      if (!box) throw new Error(`poppler has no word "${word}" on page ${page}: ${all.map((w) => w.word).join(' ')}`);
      return box;
    });
  };

  it('joins words hyphenated at line ends, so a find spans both lines', async () => {
    const { text } = await prepareText(pages[0]);
    const items = toTextItems((await pages[0].getTextContent()).items);
    const broken = items.map((it, i) => [it.str, items[i + 1]?.str] as const).filter(([s, next]) => s.endsWith('-') && next);
    expect(broken.length, 'the narrow box hyphenates at least one word').toBeGreaterThan(0);
    for (const [head, tail] of broken) {
      const word = `${head.slice(0, -1).split(' ').pop()}${tail!.split(' ')[0]}`.toLowerCase();
      expect(text).toContain(word);
      const [match] = await findTextMatches(pages[0], word);
      expect(match, word).toHaveLength(2);
      expect(match[0].b).toBeLessThan(match[1].b);
    }
  });

  it('locates a snippet across items and lines whatever its case, breaks and soft hyphens', async () => {
    const snippet = 'STATE of the  art\nmethods rely on care\u00adful measurement';
    const found = locateInText(await prepareText(pages[0]), snippet);
    expect(found?.exact).toBe(true);
    expect(covers(found!.rects, boxesOf(1, ['State', 'art', 'methods', 'careful', 'measurement']))).toBe(true);
    // The lines end at the snippet's last word rather than running on to the next sentence.
    const readers = boxesOf(1, ['Careful'])[1] ?? boxesOf(1, ['readers'])[0];
    expect(found!.rects.every((r) => r.r < readers.xMin + 1 || r.b < readers.yMin)).toBe(true);
  });

  it('refines rough rectangles given bottom-up to the lines under them', async () => {
    const [state] = boxesOf(1, ['State']);
    const H = 400;
    // The whole line, a little off: items are snapped by their centres.
    const rough = [{ l: state.xMin - 1, t: H - state.yMax - 1, r: 271, b: H - state.yMin + 1, coord_origin: 'BOTTOMLEFT' }];
    const refined = await refineHighlight(pages[0], rough, 'abc');
    expect(refined).toHaveLength(1);
    expect(refined[0].coord_origin).toBe('TOPLEFT');
    expect(covers(refined, [state])).toBe(true);
  });

  it('measures from the crop box when it does not start at 0,0', async () => {
    const [match] = await findTextMatches(pages[1], 'crop box words');
    expect(match).toHaveLength(1);
    const words = boxesOf(2, ['Crop', 'box', 'words']);
    expect(covers(match, words)).toBe(true);
    // The line starts where poppler sees it, not 20 points to the right (the crop box's x).
    expect(match[0].l).toBeCloseTo(words[0].xMin, 0);
    expect(match[0].b).toBeGreaterThan(words[0].yMin);
    expect(match[0].t).toBeLessThan(words[0].yMax);
  });

  it('reads nothing on the turned page', async () => {
    expect(pages[2].rotate).toBe(90);
    expect(await findTextMatches(pages[2], 'searchable')).toEqual([]);
    const rough = [{ l: 10, t: 10, r: 50, b: 20 }];
    expect(await refineHighlight(pages[2], rough, 'a turned page with searchable words')).toBe(rough);
  });

  it.each([['methods'], ['careful'], ['readers'], ['steps']])('marks %s alone, not the whole line it is on', async (word) => {
    const [match] = await findTextMatches(pages[0], word);
    const [box] = boxesOf(1, [word]);
    expect(match).toHaveLength(1);
    expect(covers(match, [box])).toBe(true);
    // Taken in proportion to the line's characters: within a few points of poppler's word box.
    const width = box.xMax - box.xMin;
    expect(Math.abs(match[0].l - box.xMin)).toBeLessThan(width / 3);
    expect(Math.abs(match[0].r - box.xMax)).toBeLessThan(width / 3);
  });

  it('marks a match across two items from its first letter to its last', async () => {
    const items = [item('lorem ipsum dolor', 100, 700, 170, 10), item('sit amet', 280, 700, 80, 10)];
    const [match] = await findTextMatches(fakePage(items), 'dolor sit');
    expect(match).toEqual([{ l: 220, t: 90, r: 310, b: 100, coord_origin: 'TOPLEFT' }]);
  });

  it('counts every occurrence in page order', async () => {
    const matches = await findTextMatches(pages[0], 'careful');
    expect(matches).toHaveLength(3);
    const tops = matches.map((m) => [m[0].b, m[0].l]);
    expect([...tops].sort((a, b) => a[0] - b[0] || a[1] - b[1])).toEqual(tops);
  });
});

describe('afterTextQuiet', () => {
  // The clock the reads are timed by is faked too, and starts at 0 each time: each test starts
  // later than every read of the tests before it.
  let clocks = 0;
  const fakeClock = async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    await vi.advanceTimersByTimeAsync(60_000 * ++clocks);
  };
  it('waits while a find reads page after page, and runs once the reading has been quiet that long', async () => {
    await fakeClock();
    try {
      const idle = vi.fn();
      const cancel = afterTextQuiet(1000, idle);
      // A find reads a page every 400 ms for 3 s: each read is slow to answer.
      const pages = Array.from({ length: 8 }, () => {
        const page = fakePage([item('fox')]);
        page.getTextContent = () => new Promise((resolve) => setTimeout(() => resolve({ items: [item('fox')] }), 300));
        return page;
      });
      for (const page of pages) {
        void prepareText(page);
        await vi.advanceTimersByTimeAsync(400);
      }
      // The last read ended 100 ms ago.
      expect(idle).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(850);
      expect(idle).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(100);
      expect(idle).toHaveBeenCalledTimes(1);
      cancel();
    } finally {
      vi.useRealTimers();
    }
  });

  it('runs after the spell when nothing is read, and never once cancelled', async () => {
    await fakeClock();
    try {
      const idle = vi.fn();
      afterTextQuiet(1000, idle);
      const cancelled = vi.fn();
      afterTextQuiet(1000, cancelled)();
      await vi.advanceTimersByTimeAsync(1000);
      expect(idle).toHaveBeenCalledTimes(1);
      expect(cancelled).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
