import { describe, expect, it, vi } from 'vitest';
import { createEmitter } from './emitter';

describe('createEmitter', () => {
  it('delivers to a snapshot: changes made during delivery wait for the next emit', () => {
    const bus = createEmitter<number>();
    const seen: string[] = [];
    const late = (v: number) => seen.push(`late ${v}`);
    let stopSecond = () => {};
    bus.subscribe((v) => {
      seen.push(`first ${v}`);
      stopSecond();
      bus.subscribe(late);
    });
    stopSecond = bus.subscribe((v) => seen.push(`second ${v}`));
    bus.emit(1);
    expect(seen).toEqual(['first 1', 'second 1']);
    bus.emit(2);
    expect(seen).toEqual(['first 1', 'second 1', 'first 2', 'late 2']);
  });

  it('holds the same function once and removes it with its unsubscribe', () => {
    const bus = createEmitter<string>();
    const fn = vi.fn();
    const stop = bus.subscribe(fn);
    bus.subscribe(fn);
    bus.emit('a');
    expect(fn).toHaveBeenCalledTimes(1);
    stop();
    bus.emit('b');
    expect(fn).toHaveBeenCalledTimes(1);
  });
});
