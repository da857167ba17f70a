import { createContext, useContext } from 'react';
import type { Manuscript } from '../planning/model';

export interface RailContextValue {
  manuscripts: Manuscript[];
  activeRoot: string | null;
  onOpenManuscript: (manuscript: Manuscript) => void;
  onRemoveManuscript: (manuscript: Manuscript) => void;
}

export const RailContext = createContext<RailContextValue>({ manuscripts: [], activeRoot: null, onOpenManuscript: () => {}, onRemoveManuscript: () => {} });
export const useRailContext = () => useContext(RailContext);
