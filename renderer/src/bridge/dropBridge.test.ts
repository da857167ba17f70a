import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeTestHost } from '../test/fakeHost';
import { buildDroppedFiles, dropExtension, dropFileName, dropReadError, pathForFile, toPagePoint } from './dropBridge';

afterEach(() => vi.unstubAllGlobals());

describe('drop bridge', () => {
  it.each([
    ['/home/u/refs.BIB', 'refs.BIB', 'bib'],
    ['C:\\papers\\paper.pdf', 'paper.pdf', 'pdf'],
    ['/home/u/folder/', '/home/u/folder/', ''],
    ['/home/u/README', 'README', ''],
  ])('names %s as %s with extension %j', (path, name, ext) => {
    expect(dropFileName(path)).toBe(name);
    expect(dropExtension(dropFileName(path))).toBe(ext);
  });

  it('converts physical pixels to page coordinates', () => {
    expect(toPagePoint({ x: 200, y: 100 }, 2)).toEqual({ x: 100, y: 50 });
    expect(toPagePoint({ x: 200, y: 100 }, undefined)).toEqual({ x: 200, y: 100 });
  });

  it('reads text imports only, keeps path order, and survives a failed read', async () => {
    const { host } = installFakeTestHost((_name, args) => {
      const path = (args as { path: string }).path;
      if (path.endsWith('bad.ris')) throw 'path was not dropped on the window';
      return new TextEncoder().encode(`bytes of ${path}`).buffer;
    });
    const files = await buildDroppedFiles(['/d/refs.BIB', '/d/paper.pdf', '/d/bad.ris', '/d/notes.txt']);
    expect(files.map((f) => f.name)).toEqual(['refs.BIB', 'paper.pdf', 'bad.ris', 'notes.txt']);
    expect(await files[0]!.text()).toBe('bytes of /d/refs.BIB');
    expect(files[1]!.size).toBe(0);
    expect(files[1]!.type).toBe('');
    expect(files[2]!.size).toBe(0);
    expect(await files[3]!.text()).toBe('bytes of /d/notes.txt');
    expect(host.invoke.mock.calls.map((c) => (c[1] as { path: string }).path)).toEqual(['/d/refs.BIB', '/d/bad.ris', '/d/notes.txt']);
    expect(pathForFile(files[1]!)).toBe('/d/paper.pdf');
    expect(files.map(dropReadError)).toEqual(['', '', 'path was not dropped on the window', '']);
  });

  it('finds paths only for the file objects it made, across drops', async () => {
    installFakeTestHost(() => new ArrayBuffer(0));
    const [first] = await buildDroppedFiles(['/a/one.pdf']);
    const [second] = await buildDroppedFiles(['/b/two.pdf']);
    expect([pathForFile(first!), pathForFile(second!)]).toEqual(['/a/one.pdf', '/b/two.pdf']);
    // A file chosen in the page with the same name as a dropped one is not that file.
    expect(pathForFile(new File([], 'two.pdf'))).toBe('');
    expect(dropReadError(new File([], 'two.pdf'))).toBe('');
  });
});
