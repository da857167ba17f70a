// A node:test reporter writing one JSON line per finished test, for run.mjs's summary of each
// suite in each engine.
import { basename } from 'node:path';

export default async function* outcomes(source) {
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { name, file, details, skip, todo } = event.data;
    yield `${JSON.stringify({
      passed: event.type === 'test:pass',
      file: file ? basename(file) : '',
      name,
      suite: details?.type === 'suite',
      // "subtestsFailed": failed only because a test inside it failed, which is reported itself.
      failureType: details?.error?.failureType ?? details?.error?.cause?.failureType ?? null,
      error: event.type === 'test:fail' ? String(details?.error?.cause?.message ?? details?.error?.message ?? '').slice(0, 300) : undefined,
      skip: Boolean(skip),
      todo: Boolean(todo),
    })}\n`;
  }
}
