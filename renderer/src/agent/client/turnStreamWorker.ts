// Reads the agent's turn streams off the page's thread (see turnStream.ts).
import type { TurnStreamReply, TurnStreamRequest } from './turnStream';
import { serveTurnStreams } from './turnStreamServe';

const scope = self as unknown as { postMessage(message: TurnStreamReply, transfer?: Transferable[]): void; onmessage: ((event: MessageEvent<TurnStreamRequest>) => void) | null };
const handle = serveTurnStreams((reply, transfer) => scope.postMessage(reply, transfer ?? []));
scope.onmessage = (event) => handle(event.data);
