import { createContext, useContext, useEffect, useState } from 'react';

/** A manuscript as the library's menus read it. */
export interface ManuscriptChoice {
  manuscript_id: string;
  title: string;
  root?: string | null;
}

/** The shared manuscripts list, handed down by the frame so the library needs no planning code. */
export interface ManuscriptSource {
  cached(): ManuscriptChoice[] | undefined;
  load(): Promise<ManuscriptChoice[]>;
}

const ManuscriptSourceContext = createContext<ManuscriptSource | null>(null);
export const ManuscriptSourceProvider = ManuscriptSourceContext.Provider;

/** The list at once when cached, else loaded once while `enabled`; a failed load is an empty list. */
export function useManuscriptChoices(enabled: boolean): { list: ManuscriptChoice[]; loading: boolean } {
  const source = useContext(ManuscriptSourceContext);
  const [list, setList] = useState<ManuscriptChoice[] | undefined>(() => source?.cached());
  useEffect(() => {
    if (!enabled) return;
    const cached = source?.cached();
    if (cached) {
      setList(cached);
      return;
    }
    if (!source) {
      setList([]);
      return;
    }
    let live = true;
    source.load().then(
      (loaded) => live && setList(loaded),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [enabled, source]);
  return { list: list ?? [], loading: list === undefined };
}
