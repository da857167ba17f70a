import type { CiteSummary, DeleteProgress, ManuscriptChoice } from '../actions';
import type { IndexJob } from '../import';
import type { CitedWork, Paper } from '../model';

/** What the Library hands its inspector. */
export interface InspectorProps {
  selectedIds: string[];
  selectedPaper: Paper | null;
  collections: string[];
  membershipForPaper: (id: string) => string[];
  toggleOne: (id: string, name: string) => void;
  addMany: (ids: string[], name: string) => void;
  addCollection: (name: string) => void;
  deleteRefs: (ids: string[]) => void;
  /** A delete under way: papers answered so far of all asked. */
  deleting: DeleteProgress | null;
  reload: () => void;
  /** Saves a cited work and reloads the papers; rejects when the engine refused it. */
  saveCitedWork: (work: CitedWork) => Promise<void>;
  citeToManuscript: (ids: string[], manuscript: ManuscriptChoice) => Promise<CiteSummary>;
  isIndexing: (paperId: string) => boolean;
  trackIndex: (job: IndexJob, paper: { paperId: string; title: string }) => void;
  /** The cited-references section stays open across papers while the panel is mounted. */
  citedOpen: boolean;
  setCitedOpen: (open: boolean) => void;
}
