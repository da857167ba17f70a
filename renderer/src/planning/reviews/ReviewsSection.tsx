import { memo, useMemo, useState } from 'react';
import { LayoutList, Plus, Rows3 } from 'lucide-react';
import { DeadlineBadge, SectionLayout, SegmentedControl, SidePanel, SidePanelRow, useSectionPanels, WindowedList } from '../../kit';
import { daysUntilDue } from '../model/dates';
import { reviewStatusStore, useStatusCategories } from '../model/statusCategories';
import { SectionAgentPanel, type PlanningAgentSlot } from '../shared/SectionAgentPanel';
import { CategoryManager, ScopeChips } from '../status';
import { NewReviewDialog } from './NewReviewDialog';
import { BackButton, ReviewDetail } from './ReviewDetail';
import type { Review } from './reviewModel';
import { useReviewPapers, useReviews } from './useReviews';
import { ReviewBoard, ReviewTable, type ReviewRowHandlers } from './ReviewViews';
import './reviews.css';

type View = 'timeline' | 'list';

/** The reviews the user has to write: a board by due date or a table, and one review in detail. */
export function ReviewsSection({ active, agent }: { active: boolean; agent?: PlanningAgentSlot }) {
  const panels = useSectionPanels({ enabled: active });
  const api = useReviews();
  const { reviews } = api;
  const { categories } = useStatusCategories(reviewStatusStore);
  const [scope, setScope] = useState('all');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [view, setView] = useState<View>('timeline');
  const [now] = useState(() => Date.now());
  const [dialog, setDialog] = useState(false);
  // The centre's scrolling element: the board and table show only the rows near its view.
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  // The side panel's: its list shows only the rows near its view.
  const [sideScroller, setSideScroller] = useState<HTMLDivElement | null>(null);

  const effectiveScope = scope === 'all' || categories.some((c) => c.id === scope) ? scope : 'all';
  if (effectiveScope !== scope) setScope('all');
  const selected = reviews.find((r) => r.id === selectedId) ?? null;
  if (selectedId !== null && !selected && !api.loading) setSelectedId(null);
  const shown = useMemo(() => (effectiveScope === 'all' ? reviews : reviews.filter((r) => r.status === effectiveScope)), [reviews, effectiveScope]);

  // Stable, so the rows (memoised) stay as they are while papers arrive.
  const { setStatus, setDueDate, clearDueDate } = api;
  const handlers: ReviewRowHandlers = useMemo(
    () => ({ onSelect: setSelectedId, onSetStatus: setStatus, onSetDueDate: setDueDate, onClearDueDate: clearDueDate }),
    [setStatus, setDueDate, clearDueDate],
  );
  const chips = [{ label: 'All', value: 'all', count: reviews.length }, ...categories.map((c) => ({ label: c.label, value: c.id, count: reviews.filter((r) => r.status === c.id).length }))];
  // A failed load is said where the list would be, never as an empty list.
  const listError = api.error && reviews.length === 0 ? api.error : null;

  // Only the selected review's papers are shown; the others arriving re-render nothing.
  const selectedPapers = useReviewPapers(api, selected?.id ?? null);
  const attachedPdfCount = selectedPapers.length;
  const viewContext = useMemo(
    () => ({
      surface: 'reviews',
      review: selected
        ? { id: selected.id, title: selected.title, status: selected.status, venue: selected.venue?.name ?? null, dueDate: selected.dueDate ?? null, memo: selected.memo ?? null, attachedPdfCount }
        : null,
    }),
    [selected, attachedPdfCount],
  );

  const centerBar = selected ? (
    <BackButton onBack={() => setSelectedId(null)} />
  ) : (
    <div className="planning-bar">
      <ScopeChips
        options={chips}
        active={effectiveScope}
        onSelect={setScope}
        trailing={
          <CategoryManager
            store={reviewStatusStore}
            count={(id) => reviews.filter((r) => r.status === id).length}
            onReassign={(from, to) => reviews.filter((r) => r.status === from).forEach((r) => void api.setStatus(r.id, to))}
          />
        }
      />
      <span className="planning-bar-spacer" />
      <SegmentedControl<View>
        value={view}
        onChange={setView}
        options={[
          { v: 'timeline', label: 'timeline', Icon: Rows3, iconOnly: true, title: 'timeline' },
          { v: 'list', label: 'list', Icon: LayoutList, iconOnly: true, title: 'list' },
        ]}
      />
    </div>
  );

  let center;
  if (selected)
    center = (
      <ReviewDetail
        review={selected}
        papers={selectedPapers}
        attaching={api.attachingReviewId === selected.id}
        message={api.attachError ?? api.error}
        handlers={handlers}
        onOpenPaper={(paper) => void api.openPaper(selected.id, paper)}
        onAttach={() => void api.attachFromPicker(selected.id, selected.title)}
        onSaveNotes={(text) => api.setMemo(selected.id, text)}
      />
    );
  else if (listError)
    center = (
      <div className="planning-error review-empty" role="alert">
        Couldn’t load your reviews: {listError}
      </div>
    );
  else
    center =
      view === 'timeline' ? <ReviewBoard reviews={shown} handlers={handlers} scroller={scroller} /> : <ReviewTable reviews={shown} handlers={handlers} scroller={scroller} />;

  return (
    <>
      <SectionLayout
        className="section-view section-reviews"
        left={
          <SidePanel
            side="left"
            open={panels.leftOpen}
            onOpenChange={panels.setLeftOpen}
            header="Reviews"
            footer={
              <SidePanelRow.FooterAction icon={<Plus size={14} />} onClick={() => setDialog(true)}>
                New review
              </SidePanelRow.FooterAction>
            }
          >
            <SidePanelRow.Body ref={setSideScroller}>
              {reviews.length === 0 && <SidePanelRow.Empty>{listError ? 'Couldn’t load your reviews' : 'No reviews yet'}</SidePanelRow.Empty>}
              <ReviewSideList reviews={reviews} selectedId={selectedId} now={now} onSelect={setSelectedId} scroller={sideScroller} />
            </SidePanelRow.Body>
          </SidePanel>
        }
        centerBar={centerBar}
        centerRef={setScroller}
        center={
          <div className="section-center planning-center" data-section="reviews">
            {center}
          </div>
        }
        right={<SectionAgentPanel page="reviews" viewContext={viewContext} agent={agent} panels={panels} />}
      />
      {dialog && (
        <NewReviewDialog
          onClose={() => setDialog(false)}
          onCreate={async (entry) => {
            const review = await api.create(entry);
            if (!review) return false;
            setDialog(false);
            setSelectedId(review.id);
            setScope('all');
            return true;
          }}
        />
      )}
    </>
  );
}

/** A side row's height before it is measured (a row's minimum height). */
const SIDE_ROW_ESTIMATE = 28;
const reviewKey = (review: Review) => review.id;

/** The side list of every review, only the rows near its view in the page; unchanged while papers arrive. */
const ReviewSideList = memo(function ReviewSideList({
  reviews,
  selectedId,
  now,
  onSelect,
  scroller,
}: {
  reviews: Review[];
  selectedId: string | null;
  now: number;
  onSelect: (id: string) => void;
  scroller: HTMLElement | null;
}) {
  return (
    <WindowedList items={reviews} itemKey={reviewKey} scroller={scroller} estimate={SIDE_ROW_ESTIMATE} selectedKey={selectedId}>
      {(r) => {
        const days = daysUntilDue(r.dueDate, now);
        return (
          <SidePanelRow.Button selected={r.id === selectedId} onClick={() => onSelect(r.id)} trailing={days !== undefined ? <DeadlineBadge days={days} /> : undefined}>
            {r.title}
          </SidePanelRow.Button>
        );
      }}
    </WindowedList>
  );
});
