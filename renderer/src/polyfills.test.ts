import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installReadableStreamIteration } from './polyfills';

// Node has the native iterator; each test takes it away, as WebKitGTK 2.50 has none, and puts it back.
describe('ReadableStream async iteration', () => {
  const proto = ReadableStream.prototype as unknown as Record<PropertyKey, unknown>;
  const saved = { iterator: proto[Symbol.asyncIterator], values: proto.values };
  beforeEach(() => {
    delete proto[Symbol.asyncIterator];
    delete proto.values;
    installReadableStreamIteration();
  });
  afterEach(() => {
    Object.defineProperty(proto, Symbol.asyncIterator, { value: saved.iterator, writable: true, configurable: true });
    Object.defineProperty(proto, 'values', { value: saved.values, writable: true, configurable: true });
  });
  const chunks = (list: number[], onCancel?: (reason: unknown) => void) =>
    new ReadableStream<number>({
      start(controller) {
        for (const n of list) controller.enqueue(n);
        if (!onCancel) controller.close();
      },
      cancel: onCancel,
    });

  it('reads every chunk in order with for await, then releases the stream', async () => {
    expect(proto[Symbol.asyncIterator]).not.toBe(saved.iterator);
    const stream = chunks([1, 2, 3]);
    const seen: number[] = [];
    for await (const n of stream as unknown as AsyncIterable<number>) seen.push(n);
    expect(seen).toEqual([1, 2, 3]);
    expect(stream.locked).toBe(false);
  });

  it('cancels the stream when the loop is left early, unless told not to', async () => {
    const reasons: unknown[] = [];
    const stream = chunks([1, 2, 3], (r) => reasons.push(r));
    for await (const n of stream as unknown as AsyncIterable<number>) if (n === 1) break;
    expect(reasons).toHaveLength(1);
    expect(stream.locked).toBe(false);

    const kept = chunks([1, 2], (r) => reasons.push(r));
    const it = (kept as unknown as { values(o: object): AsyncIterableIterator<number> }).values({ preventCancel: true });
    expect((await it.next()).value).toBe(1);
    await it.return?.();
    expect(reasons).toHaveLength(1);
    expect((await kept.getReader().read()).value).toBe(2);
  });

  it('passes a read error to the loop', async () => {
    const stream = new ReadableStream({ pull: (c) => c.error(new Error('broken text')) });
    await expect(async () => {
      for await (const _ of stream as unknown as AsyncIterable<unknown>) void _;
    }).rejects.toThrow('broken text');
  });

  it('leaves a native iterator alone', () => {
    const native = () => 'native';
    proto[Symbol.asyncIterator] = native;
    installReadableStreamIteration();
    expect(proto[Symbol.asyncIterator]).toBe(native);
  });
});
