import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import YPartyKitProvider from 'y-partykit/provider';
import { readStored } from '../../bridge';
import { CollabController, type CollabBridge, type CollabSnapshot, type RoomOptions, type RoomProvider } from './collabController';
import { SERVER_KEY } from './collabRules';

export const COLLAB_FLUSHED_EVENT = 'oskel:collab-flushed';

export interface CollabState extends CollabSnapshot {
  start: (input?: string) => string;
  leave: () => Promise<void>;
  flush: () => Promise<void>;
  /** Puts disk changes made by other programs into the shared files. */
  injectDisk: () => Promise<string[]>;
}

function connectRoom({ host, room, doc, token }: RoomOptions): RoomProvider {
  return new YPartyKitProvider(host, room, doc, { party: 'collab', params: { t: token } }) as unknown as RoomProvider;
}

/** The live session of a workspace: one controller for the workspace's life. */
export function useCollab(root: string | null, displayName: string, project: CollabBridge | undefined): CollabState {
  const rootRef = useRef(root);
  rootRef.current = root;
  const nameRef = useRef(displayName);
  nameRef.current = displayName;
  const projectRef = useRef(project);
  projectRef.current = project;

  const controller = useMemo(
    () =>
      new CollabController({
        root: () => rootRef.current,
        displayName: () => nameRef.current,
        bridge: () => projectRef.current,
        serverAddress: () => (readStored(SERVER_KEY) ?? '').trim(),
        connect: connectRoom,
        onFlushed: (paths) => window.dispatchEvent(new CustomEvent(COLLAB_FLUSHED_EVENT, { detail: { paths } })),
        onVersionSaved: () => window.dispatchEvent(new CustomEvent('kivo:versions-changed')),
      }),
    [],
  );
  const state = useSyncExternalStore(
    useCallback((fn: () => void) => controller.subscribe(fn), [controller]),
    () => controller.state,
  );

  // Another manuscript in this workspace ends the session; closing the workspace drops it unwritten.
  const startedFor = useRef<string | null>(null);
  useEffect(() => {
    if (state.session && startedFor.current !== null && startedFor.current !== root) void controller.leave();
  }, [root, state.session, controller]);
  useEffect(() => () => controller.teardown(), [controller]);

  const start = useCallback(
    (input?: string) => {
      startedFor.current = rootRef.current;
      return controller.start(input);
    },
    [controller],
  );
  const leave = useCallback(() => controller.leave(), [controller]);
  const flush = useCallback(() => controller.flush(), [controller]);
  const injectDisk = useCallback(() => controller.injectDisk(), [controller]);
  return useMemo(() => ({ ...state, start, leave, flush, injectDisk }), [state, start, leave, flush, injectDisk]);
}
