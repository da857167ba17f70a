// parseSyncTex on a synthetic 300-page document (40 lines of 12 records per page).
// Run: cd renderer && npx vitest bench --run src/bridge/synctex/synctex.bench.ts
import { bench } from 'vitest';
import { parseSyncTex } from './index';

const rows = ['SyncTeX Version:1', 'Input:1:/r/main.tex', 'Input:2:/r/sections/body.tex', 'Magnification:1000', 'Unit:1', 'X Offset:0', 'Y Offset:0', 'Content:'];
for (let page = 1; page <= 300; page++) {
  rows.push(`{${page}`, `[1,1:4736286,46220574:26673152,41484288,0`);
  for (let line = 0; line < 40; line++) {
    const src = page * 40 + line;
    rows.push(`(2,${src}:8799518,${9000000 + line * 900000}:22609920,647495,0`);
    for (let k = 0; k < 10; k++) rows.push(`${k % 2 ? 'x' : 'g'}2,${src}:${8799518 + k * 500000},=`);
    rows.push(')');
  }
  rows.push(']', '}');
}
rows.push('Postamble:', 'Count:1', 'Post scriptum:');
const text = rows.join('\n');

bench(`parseSyncTex, 300 pages (${(text.length / 1e6).toFixed(1)} MB)`, () => {
  parseSyncTex(text);
});
