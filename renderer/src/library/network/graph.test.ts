import { describe, expect, it } from 'vitest';
import type { CommonCitation } from '../citations/format';
import { mixTowardWhite, networkColours, parseColour } from './colours';
import { BUILD_SLICE_MS, buildCitationGraph, buildCitationGraphInSlices, hoverNeighbourhood, networkVenueType, nodeRadius, truncateLabel } from './graph';
import { syntheticCitations } from './synthetic';

const cite = (key: string, ids: string[], over: Partial<CommonCitation> = {}): CommonCitation => ({
  key, title: `Work ${key}`, citing_paper_ids: ids, citing_paper_titles: ids.map((id) => `Paper ${id}`), ...over,
});

describe('citation graph', () => {
  it('builds papers first, cited works after, with degrees and one link per citing pair', () => {
    const { nodes, links } = buildCitationGraph([
      cite('a', ['p1', 'p2', 'p3'], { venue: 'Nature', in_local_library: true }),
      cite('b', ['p2', 'p4'], { citing_paper_titles: ['Paper p2'] }),
    ]);
    expect(nodes.map((n) => [n.id, n.kind, n.degree, n.label])).toEqual([
      ['p1', 'paper', 1, 'Paper p1'],
      ['p2', 'paper', 2, 'Paper p2'],
      ['p3', 'paper', 1, 'Paper p3'],
      // The citing title is missing for p4: the id stands in.
      ['p4', 'paper', 1, 'p4'],
      ['cited:a', 'cited', 3, 'Work a'],
      ['cited:b', 'cited', 2, 'Work b'],
    ]);
    expect(nodes[4]).toMatchObject({ venueType: 'journal', inLibrary: true });
    expect(nodes[5]).toMatchObject({ venueType: 'unknown', inLibrary: false });
    expect(links).toEqual([
      { source: 'p1', target: 'cited:a' },
      { source: 'p2', target: 'cited:a' },
      { source: 'p3', target: 'cited:a' },
      { source: 'p2', target: 'cited:b' },
      { source: 'p4', target: 'cited:b' },
    ]);
    expect(nodeRadius(nodes[4])).toBeCloseTo(9.8);
  });

  it('gives each link as the index pair of its two nodes, built once with the graph', () => {
    const { nodes, links, pairs } = buildCitationGraph(syntheticCitations(30, 80));
    expect(pairs).toBeInstanceOf(Uint32Array);
    const byPair = Array.from({ length: pairs.length / 2 }, (_, i) => ({ source: nodes[pairs[2 * i]].id, target: nodes[pairs[2 * i + 1]].id }));
    expect(byPair).toEqual(links);
  });

  it('builds the same graph in slices, pausing between them, and gives up once stale', async () => {
    const citations = syntheticCitations(40, 300);
    // A clock that moves a millisecond each time it is read: a slice takes about BUILD_SLICE_MS citations.
    let clock = 0;
    let pauses = 0;
    const pause = async () => {
      pauses++;
    };
    const sliced = await buildCitationGraphInSlices(citations, () => false, pause, () => clock++);
    const whole = buildCitationGraph(citations);
    expect(sliced?.nodes).toEqual(whole.nodes);
    expect(sliced?.links).toEqual(whole.links);
    expect(Array.from(sliced!.pairs)).toEqual(Array.from(whole.pairs));
    expect(pauses).toBeGreaterThanOrEqual(Math.floor(citations.length / BUILD_SLICE_MS) - 1);

    let stale = false;
    const abandoned = buildCitationGraphInSlices(citations, () => stale, async () => {
      stale = true;
    }, () => clock++);
    expect(await abandoned).toBeNull();
  });

  it.each([
    [{ kind: 'paper', degree: 40 }, 8],
    [{ kind: 'cited', degree: 0 }, 5],
    [{ kind: 'cited', degree: 2 }, 8.2],
    [{ kind: 'cited', degree: 6 }, 14],
    [{ kind: 'cited', degree: 100 }, 14],
  ] as const)('nodeRadius(%j) = %d', (node, r) => expect(nodeRadius(node)).toBeCloseTo(r));

  it.each([
    [undefined, 'unknown'],
    ['', 'unknown'],
    ['IEEE Access', 'journal'],
    ['Proceedings of the National Academy of Sciences', 'journal'],
    ['OSF Preprints', 'preprint'],
    ['arXiv', 'preprint'],
    ['Proceedings of ICML', 'conference'],
    ['Advances in Neural Information Processing Systems', 'conference'],
    ['CHI Conference on Human Factors', 'conference'],
    ['Journal of Machine Learning Research', 'journal'],
    ['Physical Review Letters', 'journal'],
    // Whole words only: "Miracle" holds "acl", "Halcyon" holds "hal", "Cellar" holds "cell".
    ['Miracle Quarterly', 'unknown'],
    ['Halcyon Cellar Digest', 'unknown'],
    ['Some Book', 'unknown'],
  ])('networkVenueType(%j) = %s', (venue, type) => expect(networkVenueType(venue)).toBe(type));

  it.each([
    ['short', 30, 'short'],
    ['x'.repeat(30), 30, 'x'.repeat(30)],
    ['x'.repeat(31), 30, `${'x'.repeat(29)}…`],
    ['abcdef', 4, 'abc…'],
  ])('truncateLabel(%j, %d)', (text, n, out) => expect(truncateLabel(text, n)).toBe(out));

  it.each([
    [null, []],
    ['p2', ['p2', 'cited:a', 'cited:b']],
    ['cited:b', ['cited:b', 'p2', 'p4']],
    ['p9', ['p9']],
  ])('hoverNeighbourhood(%j)', (hovered, ids) => {
    const { links } = buildCitationGraph([cite('a', ['p1', 'p2']), cite('b', ['p2', 'p4'])]);
    expect([...hoverNeighbourhood(hovered, links)].sort()).toEqual([...ids].sort());
    // Links whose ends were resolved to nodes count the same.
    const resolved = links.map((l) => ({ source: { id: l.source }, target: { id: l.target } }));
    expect([...hoverNeighbourhood(hovered, resolved)].sort()).toEqual([...ids].sort());
  });
});

describe('network colours', () => {
  it.each([
    ['#1a60cc', 0x1a60cc],
    [' #ABC ', 0xaabbcc],
    ['#0000001a', 0x000000],
    ['#fff8', 0xffffff],
    ['rgb(26, 96, 204)', 0x1a60cc],
    ['rgba(255,0,0,0.5)', 0xff0000],
    ['rgb(300, 0, 0)', null],
    ['', null],
    ['var(--x)', null],
  ])('parseColour(%j)', (text, out) => expect(parseColour(text)).toBe(out));

  it('mixes 45 % toward white per channel and falls back on unreadable values', () => {
    expect(mixTowardWhite(0x1a60cc, 0.45)).toBe((Math.round(26 + 229 * 0.45) << 16) | (Math.round(96 + 159 * 0.45) << 8) | Math.round(204 + 51 * 0.45));
    const vars: Record<string, string> = { '--accent': '#000000', '--border': 'nonsense', '--color-cat-pink': 'rgb(1,2,3)' };
    const c = networkColours((name) => vars[name] ?? '');
    expect(c).toEqual({
      accent: 0x000000,
      saved: mixTowardWhite(0, 0.45),
      link: 0x8e8e93,
      label: 0x8e8e93,
      venue: { journal: 0x30b0c7, conference: 0x010203, preprint: 0x9b7fc4, unknown: 0x8e8e93 },
    });
  });
});
