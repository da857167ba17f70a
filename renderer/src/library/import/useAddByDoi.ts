import { useCallback, useState } from 'react';
import { useEngineClient } from '../../bridge';
import { ENGINE_UNREACHABLE_TEXT, type ReferenceRecord } from '../model';

export interface AddByDoiReply {
  paper?: ReferenceRecord | null;
  already_in_library?: boolean;
}

/** Adds a paper by DOI; the new paper's cited works are fetched in the background. */
export function useAddByDoi() {
  const client = useEngineClient();
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<AddByDoiReply | null>(null);
  const addByDoi = useCallback(
    async (doi: string): Promise<AddByDoiReply | null> => {
      if (!client) {
        setError(ENGINE_UNREACHABLE_TEXT);
        setResult(null);
        return null;
      }
      setAdding(true);
      setError(null);
      try {
        const reply = ((await client.references.addByDoi({ doi })) ?? {}) as AddByDoiReply;
        setResult(reply);
        if (reply.paper?.paper_id) void client.references.fetchCitations(reply.paper.paper_id).catch(() => {});
        return reply;
      } catch (failure) {
        setError(failure instanceof Error ? failure.message : String(failure));
        setResult(null);
        return null;
      } finally {
        setAdding(false);
      }
    },
    [client],
  );
  const fail = useCallback((message: string) => {
    setError(message);
    setResult(null);
  }, []);
  const clear = useCallback(() => {
    setError(null);
    setResult(null);
  }, []);
  return { adding, error, result, addByDoi, fail, clear };
}

/** A DOI field: Enter (or `submit`) adds the trimmed DOI unless it is blank or an add runs. */
export function useDoiField(onAdded: () => void) {
  const action = useAddByDoi();
  const [doi, setDoi] = useState('');
  const submit = async () => {
    const trimmed = doi.trim();
    if (trimmed === '' || action.adding) return;
    const reply = await action.addByDoi(trimmed);
    if (reply?.paper) {
      setDoi('');
      onAdded();
    }
  };
  return {
    ...action,
    doi,
    submit,
    inputProps: {
      value: doi,
      onChange: (event: { target: { value: string } }) => setDoi(event.target.value),
      onKeyDown: (event: { key: string }) => {
        if (event.key === 'Enter') void submit();
      },
    },
  };
}
