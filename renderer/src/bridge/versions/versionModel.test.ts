import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, renameSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { changedFileStatus, isAutomaticVersion, parseVersionDiff, summarizeVersionDiff, unquoteGitPath, versionTitle } from './versionModel';

// A scratch repository; each case commits one change and reads it back the way the
// native version diff does (git show --no-color --format= --stat --patch).
const repo = mkdtempSync(join(tmpdir(), 'oskel-vdiff-'));
afterAll(() => rmSync(repo, { recursive: true, force: true }));
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', LC_ALL: 'C' };
const git = (args: string[], quotePath = true) =>
  execFileSync('git', ['-c', `core.quotePath=${quotePath}`, '-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { cwd: repo, env, encoding: 'utf8' });
git(['init', '-q']);
const put = (path: string, content: string | Buffer) => {
  mkdirSync(dirname(join(repo, path)), { recursive: true });
  writeFileSync(join(repo, path), content);
};
const commit = (change: () => void, quotePath = true) => {
  change();
  git(['add', '-A']);
  git(['commit', '-q', '--allow-empty', '-m', 'x']);
  return git(['show', '--no-color', '--format=', '--stat', '--patch', 'HEAD'], quotePath);
};

describe('parseVersionDiff on git show output', () => {
  // Cases run in order against one history.
  const cases: Array<{ name: string; change: () => void; quotePath?: boolean; expect: (files: ReturnType<typeof parseVersionDiff>) => void }> = [
    {
      name: 'a created file is Added, numbered from line 1',
      change: () => put('main.tex', 'one\ntwo\nthree\n'),
      expect: ([f, ...rest]) => {
        expect(rest).toEqual([]);
        expect(f).toMatchObject({ path: 'main.tex', oldPath: null, added: 3, removed: 0 });
        expect(f.lines.filter((l) => l.kind === 'added').map((l) => l.newLine)).toEqual([1, 2, 3]);
        expect(changedFileStatus(f)).toBe('Added');
      },
    },
    {
      name: 'LaTeX lines starting with "-- " and "++" are content, not headers',
      change: () => put('main.tex', 'one\n++ added\ntwo\n'),
      expect: (files) => {
        expect(files).toHaveLength(1);
        const [f] = files;
        expect(f).toMatchObject({ path: 'main.tex', oldPath: 'main.tex', added: 1, removed: 1 });
        expect(f.lines.filter((l) => l.kind !== 'meta' && l.kind !== 'hunk')).toEqual([
          { kind: 'context', oldLine: 1, newLine: 1, text: 'one' },
          { kind: 'added', oldLine: null, newLine: 2, text: '++ added' },
          { kind: 'context', oldLine: 2, newLine: 3, text: 'two' },
          { kind: 'removed', oldLine: 3, newLine: null, text: 'three' },
        ]);
        expect(changedFileStatus(f)).toBe('Edited');
      },
    },
    {
      name: 'added lines reading like "--- " and "+++ b/…" headers stay in their file',
      change: () => put('main.tex', '-- comment\none\n++ b/other.tex\n'),
      expect: (files) => {
        // The previous content is "one\n++ added\ntwo\n"; this one adds lines that look like headers.
        expect(files.map((f) => f.path)).toEqual(['main.tex']);
        const added = files[0].lines.filter((l) => l.kind === 'added').map((l) => l.text);
        expect(added).toEqual(['-- comment', '++ b/other.tex']);
      },
    },
    {
      name: 'removing the header-like lines counts them as removed',
      change: () => put('main.tex', 'one\n'),
      expect: ([f]) => {
        expect(f).toMatchObject({ path: 'main.tex', added: 0, removed: 2 });
        expect(f.lines.filter((l) => l.kind === 'removed').map((l) => l.text)).toEqual(['-- comment', '++ b/other.tex']);
      },
    },
    {
      name: 'a rename without content change is one Edited file with three meta lines',
      change: () => renameSync(join(repo, 'main.tex'), join(repo, 'paper.tex')),
      expect: (files) => {
        expect(files).toHaveLength(1);
        expect(files[0]).toMatchObject({ path: 'paper.tex', oldPath: 'main.tex', added: 0, removed: 0 });
        expect(files[0].lines.map((l) => l.text)).toEqual(['similarity index 100%', 'rename from main.tex', 'rename to paper.tex']);
        expect(changedFileStatus(files[0])).toBe('Edited');
      },
    },
    {
      name: 'a binary change is flagged with no counts',
      change: () => put('fig.png', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 1, 2, 0, 255])),
      expect: ([f]) => {
        expect(f).toMatchObject({ path: 'fig.png', binary: true, added: 0, removed: 0 });
        expect(f.lines.some((l) => l.kind === 'meta' && l.text.startsWith('Binary files '))).toBe(true);
      },
    },
    {
      name: 'a name with spaces under a folder named a',
      change: () => put('a/my chapter.tex', 'x\n'),
      expect: ([f]) => expect(f).toMatchObject({ path: 'a/my chapter.tex', oldPath: null, added: 1 }),
    },
    {
      name: 'a non-ASCII name quoted by git is decoded',
      change: () => put('résumé "draft".tex', 'x\n'),
      expect: ([f]) => expect(f).toMatchObject({ path: 'résumé "draft".tex', added: 1 }),
    },
    {
      name: 'a non-ASCII name left unquoted is read as it is',
      quotePath: false,
      change: () => put('übersicht.tex', 'y\n'),
      expect: ([f]) => expect(f).toMatchObject({ path: 'übersicht.tex', added: 1 }),
    },
    {
      name: 'an empty created file is Added with meta lines only',
      change: () => put('empty.tex', ''),
      expect: ([f]) => {
        expect(f).toMatchObject({ path: 'empty.tex', oldPath: 'empty.tex', added: 0, removed: 0 });
        expect(f.lines.every((l) => l.kind === 'meta')).toBe(true);
        expect(changedFileStatus(f)).toBe('Added');
      },
    },
    {
      name: 'a deleted file keeps its path and is Deleted',
      change: () => unlinkSync(join(repo, 'paper.tex')),
      expect: ([f]) => {
        expect(f).toMatchObject({ path: 'paper.tex', oldPath: 'paper.tex', added: 0, removed: 1 });
        expect(changedFileStatus(f)).toBe('Deleted');
      },
    },
    {
      name: 'a missing final newline is a meta line that counts nothing',
      change: () => put('tail.tex', 'no newline'),
      expect: ([f]) => {
        expect(f).toMatchObject({ added: 1, removed: 0 });
        expect(f.lines.at(-1)).toEqual({ kind: 'meta', oldLine: null, newLine: null, text: '\\ No newline at end of file' });
      },
    },
    {
      name: 'several files keep diff order and summarise',
      change: () => {
        put('tail.tex', 'now\nwith newline\n');
        put('z.bib', '@a{b}\n');
        unlinkSync(join(repo, 'empty.tex'));
      },
      expect: (files) =>
        expect(summarizeVersionDiff(files)).toEqual([
          { path: 'empty.tex', status: 'Deleted', added: 0, removed: 0 },
          { path: 'tail.tex', status: 'Edited', added: 2, removed: 1 },
          { path: 'z.bib', status: 'Added', added: 1, removed: 0 },
        ]),
    },
  ];
  // Each case runs git four times: generous limits for a loaded machine.
  for (const c of cases) it(c.name, () => c.expect(parseVersionDiff(commit(c.change, c.quotePath ?? true))), 60_000);
});

describe('parseVersionDiff on hand-made text', () => {
  it('a summary block alone yields no files', () => {
    expect(parseVersionDiff(' main.tex | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n\n')).toEqual([]);
  });
  it('a hunk before any header makes a file named Changes', () => {
    const [f] = parseVersionDiff('@@ -0,0 +1,3 @@\n+a\n+b\n+c\n');
    expect(f.path).toBe('Changes');
    expect(f.lines.filter((l) => l.kind === 'added').map((l) => l.newLine)).toEqual([1, 2, 3]);
  });
  it('a hunk header without the expected form numbers from 0', () => {
    const [f] = parseVersionDiff('diff --git a/x b/x\n@@ weird @@\n+a\n a\n');
    expect(f.lines.slice(1).map((l) => [l.oldLine, l.newLine])).toEqual([[null, 0], [0, 1]]);
  });
  it('a blank line inside a hunk is skipped without moving the counters', () => {
    const [f] = parseVersionDiff('diff --git a/x b/x\n@@ -1,2 +1,2 @@\n a\n\n-b\n+c\n');
    expect(f.lines.slice(1)).toEqual([
      { kind: 'context', oldLine: 1, newLine: 1, text: 'a' },
      { kind: 'removed', oldLine: 2, newLine: null, text: 'b' },
      { kind: 'added', oldLine: null, newLine: 2, text: 'c' },
    ]);
  });
  it.each([
    ['"a/x y.tex" "b/x y.tex"', 'x y.tex'],
    ['a/a/x.tex b/a/x.tex', 'a/x.tex'],
    ['"a/\\303\\244.tex" "b/\\303\\244.tex"', 'ä.tex'],
    ['a/plain.tex "b/t\\tab.tex"', 't\tab.tex'],
  ])('header %s gives %s', (header, path) => {
    expect(parseVersionDiff(`diff --git ${header}\nindex 1..2\n`)[0].path).toBe(path);
  });
});

describe('unquoteGitPath', () => {
  it.each([
    ['plain', 'plain'],
    ['\\303\\251t\\303\\251', 'été'],
    ['a\\"b\\\\c\\td', 'a"b\\c\td'],
    ['trailing\\', 'trailing\\'],
  ])('%s', (input, output) => expect(unquoteGitPath(input)).toBe(output));
});

describe('automatic versions and titles', () => {
  it.each([
    ['', true],
    ['  Auto-save ', true],
    ['Auto-saved version', true],
    ['Compile OK — main.tex', true],
    ['Compiled successfully — main.tex', true],
    ['Compiled successfully main.tex', false],
    ['Draft for Ada', false],
  ])('%j automatic: %s', (message, auto) => expect(isAutomaticVersion(message)).toBe(auto));

  it('titles', () => {
    expect(versionTitle('  Submitted  ', '2024-05-01T12:00:00Z')).toBe('Submitted');
    expect(versionTitle('Auto-save', '')).toBe('Saved version');
    expect(versionTitle('Auto-save', 'yesterday')).toBe('Version from yesterday');
    expect(versionTitle('Auto-save', '2024-05-01T12:34:00+00:00', 'en-US')).toMatch(/^Version from May 1, 2024, \d{1,2}:\d{2}/);
  });
});
