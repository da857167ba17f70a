import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildCitationGraph, type NetworkNode } from './graph';
import { carriedMotion, resolveLinks } from './layout';
import { runLayoutRequest } from './layoutJob';
import type { LayoutReply, LayoutRequest } from './layoutMessages';
import { createLayoutRunner, type LayoutInput } from './layoutRunner';
import { syntheticCitations as corpus } from './synthetic';

/**
 * A worker thread in this process: the real layout job on each request, run in a later task, its
 * replies delivered each in a task of its own. Like a real worker, replies it had already sent
 * still arrive after it was ended; requests after that are never run.
 */
class ThreadWorker extends EventTarget {
  static made: ThreadWorker[] = [];
  terminated = false;
  requests = 0;
  constructor() {
    super();
    ThreadWorker.made.push(this);
  }
  postMessage(request: LayoutRequest) {
    this.requests++;
    const copy = structuredClone(request);
    setTimeout(() => {
      if (this.terminated) return;
      runLayoutRequest(copy, (reply: LayoutReply) => setTimeout(() => this.dispatchEvent(new MessageEvent('message', { data: reply }))));
    });
  }
  terminate() {
    this.terminated = true;
  }
}

const turn = () => new Promise((resolve) => setTimeout(resolve));
const input = (papers: number, works: number, previous: NetworkNode[] = []): LayoutInput => {
  const { nodes, links, pairs } = buildCitationGraph(corpus(papers, works));
  return { nodes, links: resolveLinks(nodes, links), pairs, ...carriedMotion(nodes, previous), size: { width: 800, height: 600 } };
};
async function untilSettled(steps: boolean[]) {
  for (let i = 0; i < 1000 && steps.at(-1) !== true; i++) await turn();
  expect(steps.at(-1)).toBe(true);
}

describe('layout runner with a worker', () => {
  beforeEach(() => {
    ThreadWorker.made = [];
    vi.stubGlobal('Worker', ThreadWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('ends the worker of a run stopped before it settled, lays out the next graph in a new one, and drops the ended run\'s replies', async () => {
    const runner = createLayoutRunner();
    expect(runner.inWorker).toBe(true);
    const first = input(20, 40);
    const firstSteps: boolean[] = [];
    const run = runner.start(first, (settled) => firstSteps.push(settled));
    // The worker has laid the first graph out and its replies are on their way, not yet heard.
    await turn();
    run.stop();
    expect(ThreadWorker.made).toHaveLength(1);
    expect(ThreadWorker.made[0].terminated).toBe(true);

    const second = input(30, 60);
    const secondSteps: boolean[] = [];
    runner.start(second, (settled) => secondSteps.push(settled));
    expect(ThreadWorker.made).toHaveLength(2);
    expect(ThreadWorker.made[1].requests).toBe(1);
    await untilSettled(secondSteps);
    expect(firstSteps).toEqual([]);
    expect(first.nodes.every((n) => n.x === undefined)).toBe(true);
    expect(second.nodes.every((n) => Number.isFinite(n.x) && Number.isFinite(n.y))).toBe(true);
    runner.dispose();
    expect(ThreadWorker.made).toHaveLength(2);
    expect(ThreadWorker.made.every((w) => w.terminated)).toBe(true);
  });

  it('keeps the worker of a settled run for the next graph, which carries its positions over', async () => {
    const runner = createLayoutRunner();
    expect(runner.lastWork).toBeNull();
    const first = input(20, 40);
    const steps: boolean[] = [];
    const run = runner.start(first, (settled) => steps.push(settled));
    await untilSettled(steps);
    // The first picture, a few while settling, the settled one.
    expect(steps.length).toBeGreaterThanOrEqual(2);
    expect(steps.slice(0, -1).every((s) => !s)).toBe(true);
    // What the worker said of its time came with the settled positions.
    expect(runner.lastWork?.posts).toBe(steps.length - 1);
    run.stop();

    const again = input(20, 40, first.nodes);
    expect(again.warm).toBe(true);
    const againSteps: boolean[] = [];
    let firstPicture: (number | undefined)[] = [];
    runner.start(again, (settled) => {
      if (againSteps.push(settled) === 1) firstPicture = again.nodes.map((n) => n.x);
    });
    await untilSettled(againSteps);
    expect(ThreadWorker.made).toHaveLength(1);
    expect(ThreadWorker.made[0].requests).toBe(2);
    // A warm update's first picture is the settled one it starts from.
    expect(firstPicture).toEqual(first.nodes.map((n) => n.x));
    runner.dispose();
    expect(ThreadWorker.made[0].terminated).toBe(true);
  });
});
