// Reads the agent's turn streams off the page's thread (see turnStream.ts).
import type { TurnStreamReply, TurnStreamRequest } from './turnStream';
import { serveTurnStreams } from './turnStreamServe';

const scope = self as unknown as { postMessage(message: TurnStreamReply): void; onmessage: ((event: MessageEvent<TurnStreamRequest>) => void) | null };
const handle = serveTurnStreams((reply) => scope.postMessage(reply));
scope.onmessage = (event) => handle(event.data);
