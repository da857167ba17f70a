import { describe, expect, it } from 'vitest';
import { madeUpRequest, runLayoutRequest, WARM_UP_MS, WARM_UP_SLICE_MS, warmUpLayout } from './layoutJob';
import type { LayoutReply } from './layoutMessages';

describe('layout worker job', () => {
  it('lays a graph out to its end: the first picture, then positions at a bounded rate, the settled ones last', () => {
    const request = madeUpRequest(300);
    const replies: LayoutReply[] = [];
    let clock = 0;
    runLayoutRequest(request, (reply) => replies.push(reply), () => (clock += 10));
    expect(replies.length).toBeGreaterThan(2);
    expect(replies.every((r) => r.gen === 0 && r.motion.length === 300 * 4 && r.motion.every(Number.isFinite))).toBe(true);
    expect(replies.map((r) => r.settled)).toEqual([...replies.slice(1).map(() => false), true]);
  });

  it('tells with the settled positions where its time went: the first ticks, the ticks after them and sending positions, apart', () => {
    const request = madeUpRequest(300);
    const replies: LayoutReply[] = [];
    // The clock moves 1 ms a read; each post takes 50 ms more.
    let clock = 0;
    let lastSend = 0;
    runLayoutRequest(
      request,
      (reply) => {
        lastSend = clock;
        replies.push(reply);
        clock += 50;
      },
      () => ++clock,
    );
    expect(replies.slice(0, -1).every((r) => r.work === undefined)).toBe(true);
    const work = replies.at(-1)!.work!;
    expect(work.posts).toBe(replies.length - 1);
    expect(work.postMs).toBe(51 * work.posts);
    // Ticking after the first picture read the clock once a tick at least: far more than the first ticks' two reads.
    expect(work.settleMs).toBeGreaterThan(100);
    expect(work.coldMs).toBeGreaterThanOrEqual(0);
    // The three make up the whole run until the settled positions went out.
    expect(work.coldMs + work.settleMs + work.postMs).toBe(lastSend - 1);
  });

  it('warms up a slice at a time within its time, and stops at the first graph', () => {
    // A clock that moves 1 ms each time it is read; each slice is run by hand.
    let clock = 0;
    const slices: (() => void)[] = [];
    let ran = 0;
    warmUpLayout(() => false, (next) => slices.push(next), () => clock++);
    while (slices.length > 0) {
      const before = clock;
      slices.shift()!();
      ran++;
      // Reading the clock moves it: a slice ends within a few reads of its time.
      expect(clock - before).toBeLessThanOrEqual(WARM_UP_SLICE_MS + 4);
    }
    expect(ran).toBeGreaterThan(5);
    expect(clock).toBeLessThanOrEqual(WARM_UP_MS + ran * 4 + 4);

    let graphCame = false;
    const later: (() => void)[] = [];
    warmUpLayout(() => graphCame, (next) => later.push(next), () => clock++);
    later.shift()!();
    expect(later).toHaveLength(1);
    graphCame = true;
    const at = clock;
    later.shift()!();
    expect(later).toHaveLength(0);
    expect(clock).toBe(at);
  });
});
