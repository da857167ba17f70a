import { useEffect, useLayoutEffect, useMemo, useRef, useState, type WheelEvent } from 'react';
import { formatDateKey, localMidnight, type CalendarDate } from '../model/dates';
import {
  buildCells,
  cellDate,
  dailyCellWidth,
  dailySquare,
  HEATMAP_RANGES,
  HOVER_CARD_WIDTH,
  hoverCardPlace,
  isEmptySummary,
  longSummaryLines,
  mergeDays,
  MONTHLY_CELL,
  dailyColumnMonths,
  MONTHLY_SQUARE,
  shortSummary,
  squareColor,
  todayIndex,
  WEEKS,
  type ActivityDay,
  type HeatmapRangeKey,
} from './activityModel';
import './heatmap.css';

const MAX_CARD_ROWS = 6;
const ROW_LABELS: Record<number, string> = { 1: 'Mon', 3: 'Wed', 5: 'Fri' };

const dateText = (date: CalendarDate, range: HeatmapRangeKey) =>
  range === 'daily'
    ? localMidnight(date).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' })
    : localMidnight(date).toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
const monthShort = (date: CalendarDate) => localMidnight(date).toLocaleDateString(undefined, { month: 'short' });

function useWidth() {
  const ref = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return;
    setWidth(node.clientWidth);
    const observer = new ResizeObserver(() => setWidth(node.clientWidth));
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

interface HeatmapProps {
  /** The manuscripts the hover card lists (the Plan's shown ones). */
  manuscripts: ReadonlyArray<{ id: string; title: string }>;
  activity: readonly ActivityDay[];
}

/** Writing and AI work per day or month, with a card describing the cell under the pointer. */
export function ActivityHeatmap({ manuscripts, activity }: HeatmapProps) {
  const [range, setRange] = useState<HeatmapRangeKey>('daily');
  const [scroll, setScroll] = useState(0);
  const [hover, setHover] = useState<{ index: number; rect: DOMRect } | null>(null);
  const frame = useWidth();
  const grid = useWidth();
  const daily = range === 'daily';
  const cell = daily ? dailyCellWidth(grid.width) : MONTHLY_CELL;
  const square = daily ? dailySquare(cell) : MONTHLY_SQUARE;
  const columns = daily ? WEEKS : HEATMAP_RANGES.monthly.cells;
  const contentWidth = columns * cell;
  const overflow = daily && grid.width !== null ? Math.max(0, contentWidth - grid.width) : 0;
  const now = useMemo(() => new Date(), [activity, manuscripts, range, grid.width]);
  const today = todayIndex(range, now);
  const cells = useMemo(() => buildCells(activity, range, now), [activity, range, now]);
  const gutter = HEATMAP_RANGES[range].gutter;

  // Switching to the daily range starts at the end, where today is.
  const placed = useRef(false);
  useEffect(() => {
    placed.current = false;
    setScroll(0);
  }, [range]);
  useEffect(() => {
    if (!daily || grid.width === null) return;
    if (!placed.current) {
      placed.current = true;
      setScroll(overflow > 1 ? overflow : 0);
    } else setScroll((s) => Math.min(s, overflow));
  }, [daily, grid.width, overflow]);

  const onWheel = (event: WheelEvent) => {
    if (overflow <= 1 || Math.abs(event.deltaX) <= Math.abs(event.deltaY)) return;
    setScroll((s) => Math.max(0, Math.min(overflow, s + event.deltaX)));
  };

  const label = (index: number) => {
    const date = cellDate(index, range, now);
    const head = `${dateText(date, range)}${index === today ? ' · Today' : ''}`;
    if (index > today) return `${head}. Upcoming`;
    const summary = mergeDays(cells.days[index]!);
    return isEmptySummary(summary) ? `${head}. No recorded activity` : [head, ...longSummaryLines(summary)].join('. ');
  };

  const squares = Array.from({ length: HEATMAP_RANGES[range].cells }, (_, index) => {
    const upcoming = index > today;
    const style = daily
      ? { left: Math.floor(index / 7) * cell, top: (index % 7) * cell, width: square, height: square }
      : { left: index * cell, top: 0, width: square, height: square };
    return (
      <span
        key={index}
        role="img"
        data-index={index}
        data-intensity={cells.intensity[index]}
        data-date={formatDateKey(cellDate(index, range, now))}
        className={`heatmap-square${index === today ? ' heatmap-today' : ''}`}
        aria-label={label(index)}
        style={{ ...style, background: squareColor(cells.intensity[index]!, upcoming) }}
        onMouseEnter={(e) => setHover({ index, rect: e.currentTarget.getBoundingClientRect() })}
      />
    );
  });

  const months = daily ? dailyColumnMonths(now) : [];
  const columnLabels = Array.from({ length: columns }, (_, col) => {
    if (!daily) return { col, text: monthShort(cellDate(col, range, now)), title: undefined };
    const named = months[col];
    return { col, text: named ? monthShort(named) : '', title: dateText(cellDate(col * 7, range, now), 'daily') };
  });

  const rows = daily ? 7 : 1;
  return (
    <section className="heatmap" aria-label="Activity" ref={frame.ref}>
      <div className="heatmap-top">
        <div className="kit-segmented" role="group" aria-label="Range">
          {(['daily', 'monthly'] as const).map((key) => (
            <button key={key} type="button" aria-pressed={range === key} className={`kit-segment${range === key ? ' kit-segment-on' : ''}`} onClick={() => setRange(key)}>
              {HEATMAP_RANGES[key].label}
            </button>
          ))}
        </div>
        {frame.width !== null && frame.width >= 500 && (
          <div className="heatmap-legend" aria-hidden>
            less
            {[0, 1, 2, 3, 4].map((i) => (
              <span key={i} className="heatmap-swatch" style={{ background: squareColor(i, false) }} />
            ))}
            more
          </div>
        )}
      </div>
      <div className="heatmap-body" style={daily ? undefined : { maxWidth: gutter + contentWidth }}>
        {daily && (
          <div className="heatmap-gutter" style={{ width: gutter, marginTop: 16 }}>
            {Array.from({ length: 7 }, (_, row) => (
              <span key={row} style={{ height: cell }}>
                {ROW_LABELS[row] ?? ''}
              </span>
            ))}
          </div>
        )}
        <div className="heatmap-area" ref={grid.ref} onWheel={onWheel} onMouseLeave={() => setHover(null)}>
          <div className="heatmap-track" style={{ width: contentWidth, transform: `translateX(${-scroll}px)` }}>
            <div className="heatmap-columns" style={{ height: 16 }}>
              {columnLabels.map(({ col, text, title }) => (
                <span key={col} title={title} style={{ left: col * cell }}>
                  {text}
                </span>
              ))}
            </div>
            <div className="heatmap-grid" style={{ height: rows * cell }}>
              {squares}
            </div>
          </div>
          {daily && (
            <span className="heatmap-today-pill" style={{ left: (Math.floor(today / 7) + 1) * cell - scroll + 4, top: 16 + (today % 7) * cell + cell / 2 }}>
              {localMidnight(cellDate(today, range, now)).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}
            </span>
          )}
        </div>
      </div>
      {overflow > 1 && (
        <input
          type="range"
          className="heatmap-scrollbar"
          aria-label="Scroll the heatmap timeline"
          min={0}
          max={Math.ceil(overflow)}
          value={Math.round(scroll)}
          onChange={(e) => setScroll(Number(e.target.value))}
        />
      )}
      {manuscripts.length > 0 && activity.length === 0 && <p className="planning-muted">Writing and AI activity will fill this grid as you work.</p>}
      {hover && <HoverCard index={hover.index} rect={hover.rect} range={range} now={now} today={today} days={cells.days[hover.index]!} manuscripts={manuscripts} />}
    </section>
  );
}

function HoverCard({ index, rect, range, now, today, days, manuscripts }: { index: number; rect: DOMRect; range: HeatmapRangeKey; now: Date; today: number; days: ActivityDay[]; manuscripts: HeatmapProps['manuscripts'] }) {
  const place = hoverCardPlace(rect, window.innerWidth);
  const rows = manuscripts.map((m) => ({ m, summary: mergeDays(days.filter((d) => d.manuscriptId === m.id)) })).filter((r) => !isEmptySummary(r.summary));
  const rest = rows.length - MAX_CARD_ROWS;
  return (
    <div
      className="heatmap-card"
      role="tooltip"
      style={{ left: place.x, top: place.y, width: HOVER_CARD_WIDTH, transform: `translate(-50%, ${place.above ? '-100%' : '0'})` }}
    >
      <div className="heatmap-card-date">
        {dateText(cellDate(index, range, now), range)}
        {index === today ? ' · Today' : ''}
      </div>
      {index > today ? (
        <div className="planning-muted">Upcoming</div>
      ) : rows.length === 0 ? (
        <div className="planning-muted">No recorded activity</div>
      ) : (
        <>
          {rows.slice(0, MAX_CARD_ROWS).map(({ m, summary }) => (
            <div key={m.id} className="heatmap-card-row">
              <span className="heatmap-card-title">{m.title || 'Untitled'}</span>
              <span className="planning-muted">{shortSummary(summary)}</span>
            </div>
          ))}
          {rest > 0 && <div className="planning-muted">{`+ ${rest} more ${rest === 1 ? 'project' : 'projects'}`}</div>}
        </>
      )}
    </div>
  );
}
