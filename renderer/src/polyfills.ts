// What the application's engine (WebKitGTK 2.50) lacks and the libraries in use rely on, added
// only where missing. Each feature has its test in polyfills.test.ts.

/**
 * Async iteration of a ReadableStream (`for await (const chunk of stream)`, `stream.values()`):
 * pdf.js reads every page's text that way, and its legacy build does not add it.
 */
export function installReadableStreamIteration(proto: ReadableStream = ReadableStream.prototype): void {
  if (typeof proto[Symbol.asyncIterator as keyof ReadableStream] === 'function') return;
  function values(this: ReadableStream, { preventCancel = false }: { preventCancel?: boolean } = {}) {
    const reader = this.getReader();
    return {
      async next() {
        const result = await reader.read();
        if (result.done) reader.releaseLock();
        return result;
      },
      async return(value?: unknown) {
        // Leaving the loop early cancels the stream, as the standard iterator does.
        if (!preventCancel) await reader.cancel(value);
        reader.releaseLock();
        return { done: true, value };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
  Object.defineProperty(proto, 'values', { value: values, writable: true, configurable: true });
  Object.defineProperty(proto, Symbol.asyncIterator, { value: values, writable: true, configurable: true });
}

installReadableStreamIteration();
