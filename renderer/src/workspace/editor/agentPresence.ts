// Where the AI agent is in the editor: marks over the text it edits, a tint over the lines it
// reads, and its cursor drawn in a layer over the text.
import { StateEffect, StateField, type EditorState, type Extension } from '@codemirror/state';
import { Decoration, EditorView, WidgetType, type DecorationSet } from '@codemirror/view';

export interface AgentMarkState {
  relPath: string;
  phase: 'editing' | 'success' | 'failed';
  message: string;
  hunks: Array<{ from: number; to: number; previewText?: string }>;
  from: number;
  to: number;
  previewText?: string;
}

export interface AgentReadFocus {
  relPath: string;
  message: string;
  fromLine: number;
  toLine: number;
  agentId?: string;
  agentLabel?: string;
  at: number;
}

export const MAX_FOCUS_LINES = 80;

class MarkLabel extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(other: MarkLabel) {
    return other.text === this.text;
  }
  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-agent-edit-label';
    span.textContent = this.text;
    return span;
  }
}

const setMarks = StateEffect.define<AgentMarkState | null>();
const setFocus = StateEffect.define<AgentReadFocus | null>();

export function markDecorations(state: EditorState, marks: AgentMarkState | null): DecorationSet {
  if (!marks) return Decoration.none;
  const size = state.doc.length;
  const ranges = (marks.hunks.length > 0 ? marks.hunks : [{ from: marks.from, to: marks.to }])
    .map((r) => ({ from: Math.max(0, Math.min(r.from, size)), to: Math.max(0, Math.min(r.to, size)) }))
    .map((r) => ({ from: Math.min(r.from, r.to), to: Math.max(r.from, r.to) }));
  const decorations = ranges.filter((r) => r.to > r.from).map((r) => Decoration.mark({ class: `cm-agent-edit cm-agent-edit-${marks.phase}` }).range(r.from, r.to));
  if (marks.phase !== 'success' && ranges.length > 0) {
    const end = Math.max(...ranges.map((r) => r.to));
    decorations.push(Decoration.widget({ widget: new MarkLabel(marks.phase === 'failed' ? 'Failed' : 'Editing'), side: 1 }).range(end));
  }
  return Decoration.set(decorations, true);
}

export function focusDecorations(state: EditorState, focus: AgentReadFocus | null): DecorationSet {
  if (!focus) return Decoration.none;
  const lines = state.doc.lines;
  const from = Math.max(1, Math.min(focus.fromLine, lines));
  const to = Math.max(from, Math.min(focus.toLine, lines, from + MAX_FOCUS_LINES - 1));
  const decorations = [];
  for (let n = from; n <= to; n++) decorations.push(Decoration.line({ class: 'cm-agent-focus-line' }).range(state.doc.line(n).from));
  return Decoration.set(decorations);
}

const marksField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const e of tr.effects) if (e.is(setMarks)) next = markDecorations(tr.state, e.value);
    return next;
  },
  provide: (f) => EditorView.decorations.from(f),
});

const focusField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const e of tr.effects) if (e.is(setFocus)) next = focusDecorations(tr.state, e.value);
    return next;
  },
  provide: (f) => EditorView.decorations.from(f),
});

export const agentMarksTheme = EditorView.baseTheme({
  '.cm-agent-edit-editing': { backgroundColor: 'color-mix(in srgb, #5acdd2 26%, transparent)' },
  '.cm-agent-edit-success': { backgroundColor: 'color-mix(in srgb, var(--color-success, #34c759) 22%, transparent)' },
  '.cm-agent-edit-failed': { backgroundColor: 'color-mix(in srgb, var(--color-error, #ff3b30) 22%, transparent)' },
  '.cm-agent-edit-label': { fontSize: '10px', marginLeft: '4px', padding: '0 4px', borderRadius: '4px', background: '#5acdd2', color: '#17202a', fontFamily: 'var(--font-sans)' },
  '.cm-agent-focus-line': { backgroundColor: 'color-mix(in srgb, #5acdd2 12%, transparent)' },
});

/** Edit marks; `agentFocusExtension` adds the read-focus lines. */
export const agentEditMarksExtension = (): Extension => [marksField, agentMarksTheme];
export const agentFocusExtension = (): Extension => [focusField, agentMarksTheme];

export function showAgentMarks(view: EditorView, marks: AgentMarkState | null): void {
  if (view.state.field(marksField, false) === undefined) view.dispatch({ effects: StateEffect.appendConfig.of(agentEditMarksExtension()) });
  view.dispatch({ effects: setMarks.of(marks) });
}

export function showAgentFocus(view: EditorView, focus: AgentReadFocus | null): void {
  if (view.state.field(focusField, false) === undefined) view.dispatch({ effects: StateEffect.appendConfig.of(agentFocusExtension()) });
  view.dispatch({ effects: setFocus.of(focus) });
}

// ---- cursors -----------------------------------------------------------------------------

export const CURSOR_COLORS = ['#5acdd2', '#ffaf3c', '#b96ef0', '#78c8f0', '#ff73a0', '#64c882', '#6496ff', '#ffd76e'];
export const MAX_CURSORS = 8;
export const FADE_IN_MS = 180;
export const IDLE_MS = 5000;
export const FADE_OUT_MS = 1300;
export const PULSE_AFTER_MS = 6300;

const colorByAgent = new Map<string, string>();

/** The agent's colour, given in order of first appearance and kept for the page's life. */
export function agentColor(agentId: string): string {
  let color = colorByAgent.get(agentId);
  if (color === undefined) {
    color = CURSOR_COLORS[colorByAgent.size % CURSOR_COLORS.length];
    colorByAgent.set(agentId, color);
  }
  return color;
}

export function labelInk(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  const luminance = (0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255)) / 255;
  return luminance > 0.6 ? '#17202a' : '#ffffff';
}

const easeOut = (t: number) => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

/** A cursor's opacity: fading in after it appears, fading out once idle. */
export function cursorOpacity(now: number, appearedAt: number, lastActive: number): number {
  const fadeIn = easeOut((now - appearedAt) / FADE_IN_MS);
  const idle = now - lastActive - IDLE_MS;
  if (idle <= 0) return fadeIn;
  return fadeIn * (1 - easeOut(idle / FADE_OUT_MS));
}

/** One step of the cursor toward its target. */
export function followStep(current: number, target: number, dtSeconds: number): number {
  const dt = Math.min(0.05, Math.max(0, dtSeconds));
  return current + (target - current) * Math.exp(-9 * dt);
}

interface Cursor {
  el: HTMLDivElement;
  label: HTMLSpanElement;
  pos: number;
  /** Which side of `pos` the cursor is drawn at: -1 after the text before it (an edit's end, ahead of its label). */
  side: -1 | 1;
  x: number | null;
  y: number | null;
  appearedAt: number;
  lastActive: number;
  phase: number;
}

/** The height a cursor's label takes above its cursor. */
const LABEL_ROOM_PX = 22;

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The agents' cursors over one editor; animated on animation frames while any exists. */
export class AgentCursorLayer {
  private readonly layer: HTMLDivElement;
  private readonly cursors = new Map<string, Cursor>();
  private frame: number | null = null;
  private lastFrame = 0;

  constructor(private readonly view: EditorView) {
    this.layer = document.createElement('div');
    this.layer.className = 'ws-agent-cursor-layer';
    this.layer.setAttribute('aria-hidden', 'true');
    view.scrollDOM.style.position = 'relative';
    view.scrollDOM.appendChild(this.layer);
  }

  /** Keeps every cursor on its document position as the text changes. */
  mapPositions(map: (pos: number) => number): void {
    for (const c of this.cursors.values()) c.pos = map(c.pos);
  }

  touch(agentId: string, pos: number, label: string, now = performance.now(), side: -1 | 1 = 1): void {
    let c = this.cursors.get(agentId);
    if (!c) {
      if (this.cursors.size >= MAX_CURSORS) {
        const stalest = [...this.cursors.entries()].sort((a, b) => a[1].lastActive - b[1].lastActive)[0];
        this.remove(stalest[0]);
      }
      const el = document.createElement('div');
      el.className = 'ws-agent-cursor';
      el.dataset.agent = agentId;
      const color = agentColor(agentId);
      el.style.setProperty('--agent-color', color);
      const labelEl = document.createElement('span');
      labelEl.className = 'ws-agent-cursor-label';
      labelEl.style.color = labelInk(color);
      el.appendChild(labelEl);
      this.layer.appendChild(el);
      c = { el, label: labelEl, pos, side, x: null, y: null, appearedAt: now, lastActive: now, phase: Math.random() * Math.PI * 2 };
      this.cursors.set(agentId, c);
    } else if (now - c.lastActive > PULSE_AFTER_MS) {
      c.x = null;
      c.y = null;
      c.appearedAt = now;
    }
    c.pos = Math.max(0, Math.min(pos, this.view.state.doc.length));
    c.side = side;
    c.lastActive = now;
    c.label.textContent = label;
    this.schedule();
  }

  private remove(agentId: string): void {
    this.cursors.get(agentId)?.el.remove();
    this.cursors.delete(agentId);
  }

  private schedule(): void {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame((t) => this.step(t));
  }

  private step(now: number): void {
    this.frame = null;
    const dt = this.lastFrame ? (now - this.lastFrame) / 1000 : 0;
    this.lastFrame = now;
    const still = reducedMotion();
    const box = this.layer.getBoundingClientRect();
    for (const [id, c] of this.cursors) {
      const opacity = cursorOpacity(now, c.appearedAt, c.lastActive);
      if (now - c.lastActive > IDLE_MS && opacity < 0.01) {
        this.remove(id);
        continue;
      }
      const coords = this.view.coordsAtPos(c.pos, c.side);
      if (!coords) {
        c.el.style.opacity = '0';
        continue;
      }
      const tx = coords.left - box.left + 2;
      const ty = coords.top - box.top + 4;
      if (c.x === null || c.y === null || still) {
        c.x = tx;
        c.y = ty;
      } else {
        c.x = followStep(c.x, tx, dt);
        c.y = followStep(c.y, ty, dt);
      }
      const wx = still ? 0 : 2.5 * Math.cos(now * 0.003 + c.phase);
      const wy = still ? 0 : 2.5 * Math.sin(now * 0.0024 + c.phase);
      c.el.style.transform = `translate(${c.x + wx}px, ${c.y + wy}px)`;
      // No room for the label above the first line in view: it goes below the cursor there.
      c.el.classList.toggle('ws-agent-cursor-low', c.y + wy - this.view.scrollDOM.scrollTop < LABEL_ROOM_PX);
      c.el.style.opacity = String(opacity);
    }
    if (this.cursors.size > 0) this.schedule();
    else this.lastFrame = 0;
  }

  destroy(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.cursors.clear();
    this.layer.remove();
  }
}
