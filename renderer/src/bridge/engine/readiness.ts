import { oskel, type Oskel } from '../oskel';
import type { EngineInfo, EngineStatus } from '../types';
import { EngineClient } from './EngineClient';

export type EngineReadinessStatus = 'connecting' | 'warming' | 'ready' | 'unreachable';

export interface ReadinessSnapshot {
  client: EngineClient | null;
  status: EngineReadinessStatus;
}

export const READINESS = {
  connectionTries: 12,
  connectionGapMs: 400,
  healthTimeoutMs: 4_000,
  probeBudgetMs: 60_000,
  probeFirstDelayMs: 300,
  probeDelayFactor: 1.5,
  probeMaxDelayMs: 2_000,
  heartbeatMs: 10_000,
  heartbeatFailures: 2,
  probeFailures: 5,
  retryFirstMs: 2_000,
  retryMaxMs: 15_000,
} as const;

export const ENGINE_RECOVERED_EVENT = 'engine:recovered';

export interface ReadinessDeps {
  /** The host bridge at the moment of use. */
  bridge(): Partial<Oskel> | undefined;
  makeClient(info: EngineInfo): EngineClient;
  publish(snapshot: ReadinessSnapshot): void;
  recovered(): void;
}

export const defaultReadinessDeps = (publish: (snapshot: ReadinessSnapshot) => void): ReadinessDeps => ({
  bridge: oskel,
  makeClient: (info) => new EngineClient(info),
  publish,
  recovered: () => window.dispatchEvent(new Event(ENGINE_RECOVERED_EVENT)),
});

interface Attempt {
  live: boolean;
  last: EngineReadinessStatus | null;
  shellReported: boolean;
  eventSeen: boolean;
  cached: EngineClient | null;
  retryTimer: ReturnType<typeof setTimeout> | undefined;
  unsubscribe: () => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Works out whether the engine can be used, from the shell's supervisor state and from probing
 * /health. Everything of an ended attempt falls silent: the live flag is tested after each await.
 */
export class EngineReadiness {
  private retryDelay: number | null = null;
  private recovering = false;
  private attempt: Attempt | null = null;

  constructor(private readonly deps: ReadinessDeps) {}

  /** Starts a new attempt at once, ending the current one. */
  start(): void {
    this.stop();
    const attempt: Attempt = {
      live: true,
      last: null,
      shellReported: false,
      eventSeen: false,
      cached: null,
      retryTimer: undefined,
      unsubscribe: () => {},
    };
    this.attempt = attempt;
    this.publish(attempt, 'connecting', null);
    const bridge = this.deps.bridge();
    try {
      const stop = bridge?.onEngineStatus?.((status) => {
        attempt.eventSeen = true;
        void this.onShellState(attempt, status);
      });
      if (typeof stop === 'function') attempt.unsubscribe = stop;
    } catch {
      // No events: the snapshot and the probe loop decide.
    }
    void this.takeSnapshot(attempt);
    void this.probe(attempt);
  }

  /** Ends the current attempt (on unmount). */
  stop(): void {
    const attempt = this.attempt;
    if (!attempt) return;
    attempt.live = false;
    clearTimeout(attempt.retryTimer);
    try {
      attempt.unsubscribe();
    } catch {
      // Unsubscribing never matters more than ending the attempt.
    }
    this.attempt = null;
  }

  private publish(attempt: Attempt, status: EngineReadinessStatus, client: EngineClient | null): void {
    if (!attempt.live || attempt.last === status) return;
    attempt.last = status;
    if (status === 'ready') {
      if (this.recovering) this.deps.recovered();
      this.recovering = false;
      this.retryDelay = null;
    } else if (status === 'unreachable') {
      this.recovering = true;
      this.retryDelay = this.retryDelay === null ? READINESS.retryFirstMs : Math.min(this.retryDelay * 2, READINESS.retryMaxMs);
      clearTimeout(attempt.retryTimer);
      attempt.retryTimer = setTimeout(() => {
        if (attempt.live) this.start();
      }, this.retryDelay);
    }
    this.deps.publish({ client, status });
  }

  private async takeSnapshot(attempt: Attempt): Promise<void> {
    let snapshot: EngineStatus | null = null;
    try {
      snapshot = (await this.deps.bridge()?.getEngineStatus?.()) ?? null;
    } catch {
      snapshot = null;
    }
    if (attempt.live && snapshot !== null && !attempt.eventSeen) await this.onShellState(attempt, snapshot);
  }

  private async onShellState(attempt: Attempt, state: EngineStatus): Promise<void> {
    if (!attempt.live) return;
    attempt.shellReported = true;
    switch (state?.status) {
      case 'starting':
      case 'restarting':
        attempt.cached = null;
        this.publish(attempt, 'connecting', null);
        return;
      case 'warming':
        this.publish(attempt, 'warming', null);
        return;
      case 'ready': {
        let client = attempt.cached;
        if (!client) {
          const info = await this.fetchConnection(attempt);
          if (info && attempt.live) {
            client = this.deps.makeClient(info);
            attempt.cached = client;
          }
        }
        if (attempt.live && client) this.publish(attempt, 'ready', client);
        return;
      }
      case 'failed':
        attempt.cached = null;
        this.publish(attempt, 'unreachable', null);
        return;
      default:
        return;
    }
  }

  private async fetchConnection(attempt: Attempt): Promise<EngineInfo | null> {
    for (let i = 0; i < READINESS.connectionTries && attempt.live; i++) {
      let info: EngineInfo | null = null;
      try {
        info = (await this.deps.bridge()?.getEngineInfo?.()) ?? null;
      } catch {
        info = null;
      }
      if (info) return info;
      await sleep(READINESS.connectionGapMs);
    }
    return null;
  }

  private async health(client: EngineClient): Promise<{ ready?: unknown } | null> {
    try {
      return (await client.health(READINESS.healthTimeoutMs)) ?? {};
    } catch {
      return null;
    }
  }

  private async probe(attempt: Attempt): Promise<void> {
    const info = await this.fetchConnection(attempt);
    if (!attempt.live) return;
    if (!info) {
      if (!attempt.shellReported) this.publish(attempt, 'unreachable', null);
      return;
    }
    const client = this.deps.makeClient(info);
    const deadline = Date.now() + READINESS.probeBudgetMs;
    let answered = false;
    let failures = 0;
    let delay: number = READINESS.probeFirstDelayMs;
    while (attempt.live && Date.now() < deadline) {
      const reply = await this.health(client);
      if (!attempt.live) return;
      if (reply) {
        answered = true;
        failures = 0;
        if (reply.ready !== false) {
          if (!attempt.shellReported) this.publish(attempt, 'ready', client);
          await this.heartbeat(attempt, client);
          return;
        }
        if (!attempt.shellReported) this.publish(attempt, 'warming', client);
      } else {
        failures += 1;
        if (answered && failures >= READINESS.probeFailures) {
          if (!attempt.shellReported) this.publish(attempt, 'unreachable', null);
          return;
        }
      }
      await sleep(delay);
      delay = Math.min(Math.round(delay * READINESS.probeDelayFactor), READINESS.probeMaxDelayMs);
    }
    if (attempt.live && !attempt.shellReported) this.publish(attempt, 'unreachable', null);
  }

  private async heartbeat(attempt: Attempt, client: EngineClient): Promise<void> {
    let failures = 0;
    while (attempt.live) {
      await sleep(READINESS.heartbeatMs);
      if (!attempt.live) return;
      const reply = await this.health(client);
      if (!attempt.live) return;
      if (reply) {
        failures = 0;
        continue;
      }
      failures += 1;
      if (failures >= READINESS.heartbeatFailures) {
        if (!attempt.shellReported) this.publish(attempt, 'unreachable', null);
        return;
      }
    }
  }
}
