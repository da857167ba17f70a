import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { oskel, useEngineClient, useEngineStatus } from '../../bridge';
import { useToast } from '../../kit';
import { useOptionalImportQueue } from '../../library';
import { freshPaperId } from '../../library/import';
import { offlineState, openReader } from '../../library/model';
import { reviewStatusStore } from '../model/statusCategories';
import type { ReviewPaper } from './reviewModel';
import { ReviewsModel } from './reviewsModel';

/** The Reviews section's data; reloads on mount, a new client, reload() and each finished import. */
export function useReviews() {
  const client = useEngineClient();
  const status = useEngineStatus();
  const queue = useOptionalImportQueue();
  const { notify } = useToast();
  const live = useRef({ client, queue, notify });
  live.current = { client, queue, notify };
  const [model] = useState(
    () =>
      new ReviewsModel({
        client: () => live.current.client,
        library: () => oskel()?.library,
        defaultStatus: () => reviewStatusStore.getDefaultId(),
        trackIndex: (job, paper) => live.current.queue?.trackIndex(job, paper),
        newPaperId: freshPaperId,
        openReader,
        onError: (message) => live.current.notify(message, 'error'),
      }),
  );
  // The list only: papers are read where they are shown (useReviewPapers).
  const state = useSyncExternalStore(model.subscribe, model.listSnapshot);
  const [counter, setCounter] = useState(0);
  const version = queue?.version ?? 0;
  const offline = client ? null : offlineState(status);
  const offlineKey = offline ? `${offline.loading}:${offline.error}` : '';

  useEffect(() => {
    if (offline) model.showOffline(offline);
    else void model.load();
    // The offline state is compared by its text, not its object.
  }, [model, client, counter, version, offlineKey]);

  return useMemo(
    () => ({
      ...state,
      create: model.create.bind(model),
      setStatus: model.setStatus,
      setDueDate: model.setDueDate,
      clearDueDate: model.clearDueDate,
      setMemo: model.setMemo,
      attachPdf: model.attachPdf.bind(model),
      attachFromPicker: model.attachFromPicker.bind(model),
      openPaper: model.openPaper.bind(model),
      /** Every review's papers as they are now; reading it re-renders nothing when they change (useReviewPapers does). */
      get papersByReview() {
        return model.snapshot().papersByReview;
      },
      subscribePapers: model.subscribePapers,
      papersOf: model.papersOf,
      reload: () => setCounter((n) => n + 1),
    }),
    [state, model],
  );
}

export type ReviewsApi = ReturnType<typeof useReviews>;

const NONE: ReviewPaper[] = [];

/** One review's papers (none without a review); re-renders only when they change. */
export function useReviewPapers(api: Pick<ReviewsApi, 'subscribePapers' | 'papersOf'>, reviewId: string | null): ReviewPaper[] {
  return useSyncExternalStore(api.subscribePapers, () => (reviewId === null ? NONE : api.papersOf(reviewId)));
}
