// Hostile input through the headless command harness, the same path the page's bridge takes:
// NUL bytes and deeply nested arguments are refused at once, and the process stays responsive
// and quits cleanly afterwards.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { startHarness } from './harness.mjs';

/** The reply, or a failure naming what never answered (a stuck worker never does). */
function answered(promise, what) {
  let timer;
  const stuck = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer to ${what}: the harness is stuck`)), 10_000);
  });
  return Promise.race([promise, stuck]).finally(() => clearTimeout(timer));
}

const NUL = '\u0000';

describe('hostile input through the harness', () => {
  it('refuses 20 requests holding NUL bytes at once, then answers and quits cleanly', async () => {
    const harness = await startHarness();
    let exitCode;
    try {
      const kinds = [
        ['project_create', { name: 'Paper', baseDir: `${harness.base}${NUL}/elsewhere` }, 'baseDir'],
        ['project_create', { name: `Paper${NUL}x` }, 'name'],
        ['library_read_pdf', { path: `/etc/passwd${NUL}.pdf` }, 'path'],
        ['library_store_pdf', { paperId: 'p', sourcePath: `/etc/passwd${NUL}.pdf` }, 'sourcePath'],
        ['project_open_root', { root: `${harness.base}${NUL}` }, 'root'],
      ];
      const sent = Array.from({ length: 20 }, (_, i) => kinds[i % kinds.length]);
      const replies = await answered(Promise.all(sent.map(([name, args]) => harness.call(name, args))), 'the NUL requests');
      replies.forEach((reply, i) => {
        const [name, , key] = sent[i];
        assert.equal(reply.ok, false, name);
        assert.equal(reply.error, `invalid args \`${key}\` for command \`${name}\`: text contains a NUL character`);
      });
      // A task command and an inline one still answer.
      const state = await answered(harness.call('engine_state'), 'engine_state');
      assert.equal(state.ok, true, state.error);
      const base = await answered(harness.call('project_default_base_dir'), 'project_default_base_dir');
      assert.equal(base.ok, true, base.error);
    } finally {
      exitCode = await harness.stop();
    }
    assert.equal(exitCode, 0);
  });

  it('refuses arguments nested deeper than 256 levels before parsing them, at every depth past it', async () => {
    const harness = await startHarness();
    let exitCode;
    try {
      const nested = (levels) => `{"junk":${'['.repeat(levels - 1)}${']'.repeat(levels - 1)}}`;
      const refusal = 'invalid command payload: nested deeper than 256 levels';
      for (const levels of [257, 1_000, 100_000]) {
        const reply = await answered(harness.callWithArgsText('project_default_base_dir', nested(levels)), `${levels} levels`);
        assert.equal(reply.ok, false, `${levels} levels`);
        assert.equal(reply.error, refusal);
      }
      const deepString = `{"root":${JSON.stringify('['.repeat(100_000))}}`;
      const inString = await answered(harness.callWithArgsText('project_tree', deepString), 'brackets inside a string');
      assert.equal(inString.error, 'root must be an absolute path');
      // At the limit the command runs (the unknown member is ignored).
      const atLimit = await answered(harness.callWithArgsText('project_default_base_dir', nested(256)), '256 levels');
      assert.equal(atLimit.ok, true, atLimit.error);
    } finally {
      exitCode = await harness.stop();
    }
    assert.equal(exitCode, 0);
  });
});
