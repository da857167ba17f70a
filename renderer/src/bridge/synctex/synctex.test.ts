import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeTestHost } from '../../test/fakeHost';
import { decodeSyncTex, SyncTexCache } from './cache';
import { pageRecords, parseSyncTex, synctexForwardLookup, synctexRelativePath, synctexReverseLookup, SYNCTEX_SP_PER_BP } from './index';
import { localSynctexKeys, synctexReverse } from './synctex';

const gz = readFileSync(join(__dirname, 'fixtures/two-file.synctex.gz'));
const ROOT = '/tmp/tmp.DzqzhTeglH';
const bp = (sp: number) => sp / SYNCTEX_SP_PER_BP;

describe('parseSyncTex on a real two-file manuscript', () => {
  const index = parseSyncTex(gunzipSync(gz).toString('utf8'))!;

  it('reads the header, inputs and pages', () => {
    expect(index).not.toBeNull();
    expect(index.inputs.get(6)).toBe(`${ROOT}/./sections/intro.tex`);
    expect([...index.pages.keys()]).toEqual([1]);
    expect(pageRecords(index, 1).length).toBe(index.records.count);
    expect(index.magnification).toBe(1000);
  });

  it('maps a point on an \\input line back to that file and line, and forward again', () => {
    const there = synctexForwardLookup(index, ROOT, 'sections/intro.tex', 4);
    expect(there).toMatchObject({ page: 1 });
    if ('unmapped' in there) throw new Error('unmapped');
    expect(synctexReverseLookup(index, ROOT, 1, there.hBp + 1, there.vBp)).toEqual({ relFile: 'sections/intro.tex', line: 4 });
    const main = synctexForwardLookup(index, ROOT, 'main.tex', 4);
    if ('unmapped' in main) throw new Error('unmapped');
    expect(synctexReverseLookup(index, ROOT, 1, main.hBp, main.vBp)).toEqual({ relFile: 'main.tex', line: 4 });
  });

  it('answers unmapped for unknown pages, files and roots', () => {
    expect(synctexReverseLookup(index, ROOT, 9, 10, 10)).toEqual({ unmapped: true });
    expect(synctexForwardLookup(index, ROOT, 'nope.tex', 1)).toEqual({ unmapped: true });
    expect(synctexReverseLookup(index, '/elsewhere', 1, 100, 100)).toEqual({ unmapped: true });
  });

  it('gives the nearest line of a file when the exact line has no record', () => {
    const near = synctexForwardLookup(index, ROOT, 'sections/intro.tex', 400);
    expect(near).toMatchObject({ page: 1 });
  });
});

describe('parseSyncTex rules', () => {
  const head = 'SyncTeX Version:1\nInput:1:/r/a.tex\nMagnification:1000\nUnit:1\nX Offset:0\nY Offset:0\nContent:\n{1\n';
  it('converts 100 × 65781.76 scaled points to exactly 100 bp', () => {
    const index = parseSyncTex(`${head}x1,3:${100 * 65781.76},0\n}\nPostamble:\n`)!;
    const loc = synctexForwardLookup(index, '/r', 'a.tex', 3);
    expect(loc).toMatchObject({ page: 1, hBp: 100 });
  });
  it('takes "=" v from the previous record and reads width-only dimensions', () => {
    const index = parseSyncTex(`${head}x1,1:5,77\nh3,42:100,=\nk3,42:100,200:50\n}\nPostamble:\n`)!;
    const [, h, k] = pageRecords(index, 1);
    expect(h).toMatchObject({ tag: 3, line: 42, h: 100, v: 77 });
    expect(k).toMatchObject({ v: 200, width: 50, height: 0, depth: 0, leaf: true });
  });
  it('ignores malformed records and needs a postamble', () => {
    const index = parseSyncTex(`${head}xa,1:1,1\nx1:1,1\nx1,1:1\n[1,2:3,4:5,6,7\n}\nPostamble:\n`)!;
    expect(pageRecords(index, 1)).toEqual([{ tag: 1, line: 2, h: 3, v: 4, width: 5, height: 6, depth: 7, leaf: false }]);
    expect(parseSyncTex(`${head}x1,1:1,1\n}\n`)).toBeNull();
  });
  it('prefers the vertically closest record even when another is horizontally much closer', () => {
    const sp = SYNCTEX_SP_PER_BP;
    const index = parseSyncTex(`${head}x1,10:${500 * sp},${100 * sp}\nx1,20:${10 * sp},${200 * sp}\n}\nPostamble:\n`)!;
    expect(synctexReverseLookup(index, '/r', 1, 10, 140)).toEqual({ relFile: 'a.tex', line: 10 });
    expect(bp(SYNCTEX_SP_PER_BP)).toBe(1);
  });
  it('answers from the box that holds the point: the right-hand column, though the left one is nearer in height', () => {
    const sp = (bp: number) => Math.round(bp * SYNCTEX_SP_PER_BP);
    const line = (tag: number, x: number, y: number, words: [number, number][]) =>
      [`(1,${tag}:${sp(x)},${sp(y)}:${sp(200)},${sp(8)},${sp(2)}`, ...words.map(([l, at]) => `k1,${l}:${sp(at)},${sp(y)}:${sp(4)}`), ')'].join('\n');
    const page = [
      `[1,1:0,${sp(120)}:${sp(500)},${sp(120)},0`,
      line(9, 0, 100, [[10, 40], [10, 120]]),
      line(19, 300, 102, [[20, 340], [21, 420]]),
      ']',
    ].join('\n');
    const index = parseSyncTex(`${head}${page}\n}\nPostamble:\n`)!;
    expect(synctexReverseLookup(index, '/r', 1, 400, 100.5)).toEqual({ relFile: 'a.tex', line: 21 });
    expect(synctexReverseLookup(index, '/r', 1, 345, 100.5)).toEqual({ relFile: 'a.tex', line: 20 });
    expect(synctexReverseLookup(index, '/r', 1, 100, 102)).toEqual({ relFile: 'a.tex', line: 10 });
    // Between the columns, outside both lines: the closest line's words still answer.
    expect(synctexReverseLookup(index, '/r', 1, 250, 60)).toMatchObject({ relFile: 'a.tex' });
  });

  it('measures a kern from its position onwards and skips a position record that only repeats its box line', () => {
    const sp = (bp: number) => Math.round(bp * SYNCTEX_SP_PER_BP);
    const page = [`(1,30:0,${sp(100)}:${sp(300)},${sp(8)},${sp(2)}`, `x1,30:${sp(60)},${sp(100)}`, `k1,25:${sp(70)},${sp(100)}:${sp(10)}`, `x1,25:${sp(120)},${sp(100)}`, `k1,26:${sp(130)},${sp(100)}:${sp(10)}`, ')'].join('\n');
    const index = parseSyncTex(`${head}${page}\n}\nPostamble:\n`)!;
    expect(synctexReverseLookup(index, '/r', 1, 20, 100)).toEqual({ relFile: 'a.tex', line: 25 });
    expect(synctexReverseLookup(index, '/r', 1, 75, 100)).toEqual({ relFile: 'a.tex', line: 25 });
    expect(synctexReverseLookup(index, '/r', 1, 135, 100)).toEqual({ relFile: 'a.tex', line: 26 });
  });

  it('falls back to box records when no leaf belongs to a known input', () => {
    const index = parseSyncTex(`${head}x9,1:0,0\n[1,5:0,0:1,1,1\n}\nPostamble:\n`)!;
    expect(synctexReverseLookup(index, '/r', 1, 0, 0)).toEqual({ relFile: 'a.tex', line: 5 });
  });
});

describe('synctexRelativePath', () => {
  it.each([
    ['/home/a/paper/sections/intro.tex', '/home/a/paper', 'sections/intro.tex'],
    ['/home/a/paper/./main.tex', '/home/a/paper/', 'main.tex'],
    ['/home/a/other/main.tex', '/home/a/paper', null],
    ['/home/a/paper', '/home/a/paper', null],
    ['../other.tex', '/home/a/paper', null],
    ['./main.tex', '/r', 'main.tex'],
    ['C:\\Users\\a\\paper\\main.tex', 'C:\\Users\\a\\paper', 'main.tex'],
  ])('%s under %s', (path, root, expected) => expect(synctexRelativePath(path, root)).toBe(expected));
});

describe('the SyncTeX cache', () => {
  const reply = (mtimeMs: number) => ({ mtimeMs, gzBase64: gz.toString('base64') });

  it('decodes a reply once per modification time and keeps three documents', async () => {
    const cache = new SyncTexCache();
    const first = await cache.index('/a\u0000main.tex', reply(1));
    expect(first?.inputs.get(6)).toMatch(/sections\/intro.tex$/);
    expect(await cache.index('/a\u0000main.tex', reply(1))).toBe(first);
    expect(await cache.index('/a\u0000main.tex', reply(2))).not.toBe(first);
    await cache.index('/b\u0000main.tex', reply(1));
    await cache.index('/c\u0000main.tex', reply(1));
    await cache.index('/a\u0000main.tex', reply(2)); // touch: /a becomes most recent
    await cache.index('/d\u0000main.tex', reply(1));
    expect(cache.keys()).toEqual(['/c\u0000main.tex', '/a\u0000main.tex', '/d\u0000main.tex']);
  });

  it('gives null for bad base64 and bad gzip', async () => {
    expect(await decodeSyncTex({ mtimeMs: 1, gzBase64: '%%%' })).toBeNull();
    expect(await decodeSyncTex({ mtimeMs: 1, gzBase64: Buffer.from('not gzip').toString('base64') })).toBeNull();
  });
});

describe('synctexReverse through the bridge', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('reads the file with the native command and answers from the decoded index', async () => {
    const { host } = installFakeTestHost((name) => (name === 'project_read_synctex' ? { mtimeMs: 5, gzBase64: gz.toString('base64') } : null));
    const index = parseSyncTex(gunzipSync(gz).toString('utf8'))!;
    const there = synctexForwardLookup(index, ROOT, 'sections/intro.tex', 4);
    if ('unmapped' in there) throw new Error('unmapped');
    expect(await synctexReverse(ROOT, 'main.tex', 1, there.hBp + 1, there.vBp)).toEqual({ relFile: 'sections/intro.tex', line: 4 });
    expect(host.invoke).toHaveBeenCalledWith('project_read_synctex', { root: ROOT, relPath: 'main.tex' });
    expect(localSynctexKeys()).toContain(`${ROOT}\u0000main.tex`);
  });

  it('answers unmapped when there is no SyncTeX file', async () => {
    installFakeTestHost(() => null);
    expect(await synctexReverse('/x', 'main.tex', 1, 10, 10)).toEqual({ unmapped: true });
  });
});
