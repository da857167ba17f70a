import { useRef, useState } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { Popover } from '../../kit';
import { localCalendarDate, parseDateKey } from '../model/dates';
import { useFittedLeft } from '../shared/useFittedLeft';
import { dayKey, initialMonth, MONTH_NAMES, monthCells, PICKER_WIDTH, pickerPlace, shiftMonth, WEEKDAY_INITIALS, yearChoices } from './calendar';
import './deadline.css';

interface DeadlinePickerProps {
  value?: string | null;
  anchor: { left: number; top: number; bottom: number };
  onCommit: (date: string) => void;
  onClear?: () => void;
  onCancel: () => void;
}

/** A month calendar under (or above) its anchor; a day press commits that local calendar day. */
export function DeadlinePicker({ value, anchor, onCommit, onClear, onCancel }: DeadlinePickerProps) {
  const [now] = useState(() => new Date());
  const [shown, setShown] = useState(() => initialMonth(value, now));
  const today = localCalendarDate(now);
  const selected = parseDateKey(value);
  const place = pickerPlace(anchor, { width: window.innerWidth, height: window.innerHeight });
  const layer = useRef<HTMLDivElement | null>(null);
  const left = useFittedLeft(layer, place.left);
  const isDay = (d: { year: number; month: number; day: number } | null, day: number) => d !== null && d.year === shown.year && d.month === shown.month && d.day === day;

  return (
    <div ref={layer} className="deadline-picker-layer" style={{ left, top: place.top }} onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
      <Popover onClose={onCancel} closeOnEscape width={PICKER_WIDTH} padding="sm" role="dialog" aria-label="Choose a date">
        <div className="deadline-picker-head">
          <button type="button" className="kit-icon-button" aria-label="Previous month" title="Previous month" onClick={() => setShown((m) => shiftMonth(m, -1))}>
            <ChevronLeft size={14} />
          </button>
          <select aria-label="Month" value={shown.month} onChange={(e) => setShown((m) => ({ ...m, month: Number(e.target.value) }))}>
            {MONTH_NAMES.map((name, i) => (
              <option key={name} value={i + 1}>
                {name}
              </option>
            ))}
          </select>
          <select aria-label="Year" value={shown.year} onChange={(e) => setShown((m) => ({ ...m, year: Number(e.target.value) }))}>
            {yearChoices(today.year, shown.year).map((year) => (
              <option key={year} value={year}>
                {year}
              </option>
            ))}
          </select>
          <button type="button" className="kit-icon-button" aria-label="Next month" title="Next month" onClick={() => setShown((m) => shiftMonth(m, 1))}>
            <ChevronRight size={14} />
          </button>
        </div>
        <div className="deadline-picker-grid" role="grid">
          {WEEKDAY_INITIALS.map((d) => (
            <span key={d} className="deadline-picker-weekday" role="columnheader">
              {d}
            </span>
          ))}
          {monthCells(shown).map((day, i) =>
            day === null ? (
              <span key={`blank-${i}`} />
            ) : (
              <button
                key={day}
                type="button"
                role="gridcell"
                className={`deadline-picker-day${isDay(selected, day) ? ' deadline-picker-selected' : ''}${isDay(today, day) ? ' deadline-picker-today' : ''}`}
                aria-selected={isDay(selected, day)}
                aria-current={isDay(today, day) ? 'date' : undefined}
                aria-label={dayKey(shown, day)}
                onClick={() => onCommit(dayKey(shown, day))}
              >
                {day}
              </button>
            ),
          )}
        </div>
        {onClear && (
          <button type="button" className="deadline-picker-clear" onClick={onClear}>
            Clear date
          </button>
        )}
      </Popover>
    </div>
  );
}
