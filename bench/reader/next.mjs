// The reader's next document: its first page right after a long document gave way to it.
import { loadavg } from 'node:os';
import { QUERY } from './documents.mjs';
import { median } from './support.mjs';

/**
 * The next document's first page right after the manual's reader gave way to it, beside the same
 * document opened after nothing: the manual given up while its other pages were still being read
 * (just after its first page was drawn), and given up while a find read every page's text and
 * pages drew far into it. In turns, three times after a round untimed, the median kept; the
 * reads the manual still asked for after it gave way are counted beside.
 * Prints the figures through `line` and `fmt`; leaves the page on no document.
 */
export async function nextDocumentFigures({ page, harness, stored, translatable, line, fmt }) {
  const { path: nextStored } = await harness.invoke('library_store_pdf', { paperId: 'bench-next', sourcePath: translatable });
  const next = { filePath: nextStored, title: 'Next', paperId: 'bench-next' };
  const scenarios = [
    ['while its pages were being read', false],
    ['while a find read, pages drawing', true],
  ].map(([label, busy]) => ({ label, busy, closed: [], fresh: [], lateReads: [] }));
  for (let round = 0; round < 4; round++) {
    const timed = (list, value) => round > 0 && list.push(value);
    for (const scenario of scenarios) {
      const fresh = await page.evaluate(async (next) => {
        window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: '/nonexistent/none.pdf', title: 'none' } }));
        await window.__until(() => !document.querySelector('[data-page-number] canvas'));
        await new Promise((r) => setTimeout(r, 1500));
        const t0 = performance.now();
        window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: next }));
        await window.__until(() => window.__drawn(1));
        return performance.now() - t0;
      }, next);
      timed(scenario.fresh, fresh);
      const closed = await page.evaluate(
        async ({ path, next, query, busy }) => {
          const library = window.oskel.library;
          library.__readRange ??= library.readPdfRange.bind(library);
          let closedAt = Infinity;
          let late = 0;
          library.readPdfRange = (p, ...args) => {
            if (p === path && performance.now() >= closedAt) late++;
            return library.__readRange(p, ...args);
          };
          // Page 1 of the document at `file`: the one shown before may still be on screen for a frame.
          const drawn = (file) => (document.querySelector(`.reader[data-reader-file="${file}"] [data-page-number="1"] canvas`)?.width ?? 0) > 0;
          window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title: 'Manual', paperId: 'bench-manual' } }));
          await window.__until(() => drawn(path));
          if (busy) {
            await window.__until(() => window.__laidOut() > 1);
            document.querySelector('.pdfv-scroll').scrollTop = 400_000;
            const input = document.querySelector('input[aria-label="Search in document"]');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, query);
            input.dispatchEvent(new Event('input', { bubbles: true }));
            // Past the find's debounce, well into its reading.
            await new Promise((r) => setTimeout(r, 900));
          }
          closedAt = performance.now();
          window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: next }));
          await window.__until(() => drawn(next.filePath));
          const ms = performance.now() - closedAt;
          // What the manual still asks for once the next document is shown.
          await new Promise((r) => setTimeout(r, 1500));
          library.readPdfRange = library.__readRange;
          return { ms, late };
        },
        { path: stored, next, query: QUERY, busy: scenario.busy },
      );
      timed(scenario.closed, closed.ms);
      if (round > 0) scenario.lateReads.push(closed.late);
    }
  }
  const runs = (xs) => `${fmt(median(xs))} (${xs.map((x) => x.toFixed(0)).join(', ')})`;
  console.log(`next document's first page painted right after the manual gave way to it (median of 3 after a round untimed)   load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  for (const s of scenarios) {
    line(`  ${s.label}`, runs(s.closed), runs(s.fresh), 'opened after nothing');
    console.log(`      reads the manual asked for after it gave way: ${s.lateReads.join(', ')}`);
  }
  // Away from the next document, so that the manual opens afresh in the figures after these.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: '/nonexistent/none.pdf', title: 'none' } })));
}
