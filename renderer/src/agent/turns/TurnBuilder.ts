// Builds one turn's answer from its events: text runs and activity entries in arrival order.
import { contractToolLabel, webToolLabel } from '../tools/contracts';
import type { ActivityEntryStatus, AgentToolSource, TurnActivityEntry, TurnTimelineItem } from './types';

const NODE_LABELS: Record<string, string> = {
  plan: 'Planning',
  reasoning: 'Thinking',
  command: 'Running command',
  fileChange: 'Editing files',
  tool: 'Using tool',
};

export function nodeLabel(node: string | undefined): string {
  return (node !== undefined && NODE_LABELS[node]) || 'Working';
}

export const newId = (): string => crypto.randomUUID();

export interface TurnDraft {
  text: string;
  timeline: TurnTimelineItem[];
  activities: TurnActivityEntry[];
  sources: AgentToolSource[];
}

export class TurnBuilder {
  sources: AgentToolSource[] = [];
  activities: TurnActivityEntry[] = [];
  timeline: TurnTimelineItem[] = [];
  currentTextRunId: string | null = null;
  toolActivityById = new Map<string, string>();

  constructor(
    public timestampActivities = true,
    private readonly now: () => number = Date.now,
  ) {}

  reset(): void {
    this.sources = [];
    this.activities = [];
    this.timeline = [];
    this.currentTextRunId = null;
    this.toolActivityById = new Map();
  }

  draft(): TurnDraft {
    let text = '';
    for (const item of this.timeline) if (item.kind === 'text') text += item.text;
    return {
      text,
      timeline: this.timeline.map((item) => ({ ...item })),
      activities: this.activities.map((entry) => ({ ...entry })),
      sources: this.sources.map((s) => ({ ...s })),
    };
  }

  hasTool(id: string): boolean {
    return this.toolActivityById.has(id);
  }

  private openRun(): Extract<TurnTimelineItem, { kind: 'text' }> | undefined {
    if (this.currentTextRunId === null) return undefined;
    return this.timeline.find((item): item is Extract<TurnTimelineItem, { kind: 'text' }> => item.kind === 'text' && item.id === this.currentTextRunId);
  }

  private addRun(textValue: string): void {
    const item: TurnTimelineItem = { kind: 'text', id: newId(), text: textValue };
    if (this.timestampActivities) item.at = this.now();
    this.timeline.push(item);
    this.currentTextRunId = item.id;
  }

  extendText(textValue: string): void {
    const run = this.openRun();
    if (run) run.text += textValue;
    else this.addRun(textValue);
  }

  finalizeText(textValue: string): void {
    const run = this.openRun();
    if (run) run.text = textValue;
    else if (textValue !== '') this.addRun(textValue);
    this.currentTextRunId = null;
  }

  closeTextRun(): void {
    this.currentTextRunId = null;
  }

  private pushEntry(entry: Omit<TurnActivityEntry, 'id'>): TurnActivityEntry {
    const full: TurnActivityEntry = { id: newId(), ...entry };
    if (this.timestampActivities) full.startedAt = this.now();
    this.activities.push(full);
    const item: TurnTimelineItem = { kind: 'activity', activityId: full.id };
    if (this.timestampActivities) item.at = full.startedAt;
    this.timeline.push(item);
    this.currentTextRunId = null;
    return full;
  }

  progress(textValue: string, node?: string): string {
    const label = nodeLabel(node);
    const last = this.timeline[this.timeline.length - 1];
    const entry = last?.kind === 'activity' ? this.activities.find((a) => a.id === last.activityId) : undefined;
    if (entry && entry.kind === 'progress' && entry.node === node) {
      entry.text += textValue;
      entry.label = label;
      if (this.timestampActivities) entry.endedAt = this.now();
    } else {
      const fresh: Omit<TurnActivityEntry, 'id'> = { kind: 'progress', text: textValue, label };
      if (node !== undefined) fresh.node = node;
      this.pushEntry(fresh);
    }
    return label;
  }

  recordActivity(entry: Omit<TurnActivityEntry, 'id'>): TurnActivityEntry {
    return this.pushEntry(entry);
  }

  /** Takes a recorded entry back out; false when it is not there. */
  removeActivity(id: string): boolean {
    const at = this.activities.findIndex((a) => a.id === id);
    if (at === -1) return false;
    this.activities.splice(at, 1);
    this.timeline = this.timeline.filter((item) => item.kind !== 'activity' || item.activityId !== id);
    return true;
  }

  toolStart(tool: string, status: ActivityEntryStatus, id: string | undefined, label: string | undefined, args: unknown): { recorded: boolean; label?: string } {
    if (id !== undefined && this.toolActivityById.has(id)) return { recorded: false };
    let entryLabel = contractToolLabel(tool);
    if (entryLabel !== undefined) {
      this.sources.push({ tool, label: entryLabel });
    } else if (label !== undefined) {
      entryLabel = label.trim() === '' ? undefined : label.trim();
    } else {
      entryLabel = webToolLabel(tool, args);
    }
    if (entryLabel === undefined) return { recorded: false };
    const entry = this.pushEntry({ kind: 'tool', text: entryLabel, label: entryLabel, status, input: args });
    if (id !== undefined) this.toolActivityById.set(id, entry.id);
    return { recorded: true, label: entryLabel };
  }

  toolResult(tool: string, isError: boolean, id: string | undefined, result: unknown): boolean {
    const status: ActivityEntryStatus = isError ? 'failed' : 'completed';
    const known = contractToolLabel(tool) ?? webToolLabel(tool, undefined, false);
    let entry: TurnActivityEntry | undefined;
    const mapped = id !== undefined ? this.toolActivityById.get(id) : undefined;
    if (mapped !== undefined) entry = this.activities.find((a) => a.id === mapped);
    if (!entry && known !== undefined) {
      for (let i = this.activities.length - 1; i >= 0; i--) {
        const a = this.activities[i];
        if (a.kind === 'tool' && a.label === known) {
          entry = a;
          break;
        }
      }
    }
    if (entry) {
      entry.status = status;
      entry.output = result;
      if (this.timestampActivities) entry.endedAt = this.now();
      return true;
    }
    if (known === undefined) return false;
    this.pushEntry({ kind: 'tool', text: known, label: known, status });
    return true;
  }
}
