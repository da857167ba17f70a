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
