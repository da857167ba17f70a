// The bridge's public surface: the native host seam, the engine client and guarded storage.
export { base64ToBytes } from './base64';
export { createEmitter, type Emitter } from './emitter';
export { detectPlatform, testProbe, type Platform, type TestHost, type HostIpc } from './env';
export { invokeHost, listenHost, errorText } from './host';
export { installOskel, oskel, buildOskel, SSH_UNSUPPORTED, type Oskel } from './oskel';
export { AUTO_VERSION_LABEL, COMPILED_VERSION_PREFIX, scheduleAutoVersion, cancelAutoVersion } from './autoVersion';
export { pathForFile, dropReadError } from './dropBridge';
export { unsavedWork, createUnsavedWork, installUnsavedWork, type UnsavedSource, type UnsavedWork } from './unsavedWork';
export { manuscriptTemplate, type SeedFile } from './manuscriptTemplate';
export { EngineError, isNotFound, type EngineErrorKind } from './engine/EngineError';
export { EngineTransport, type EngineConnection, type SendOptions } from './engine/EngineTransport';
export { EngineClient } from './engine/EngineClient';
export * from './types';
export type { SourceLocation, PdfLocation } from './synctex/index';
export * from './storage';
export {
  EngineProvider,
  EngineContext,
  useEngineClient,
  useEngineStatus,
  useDebouncedEngineQuery,
  type EngineContextValue,
} from './engine/EngineProvider';
export { EngineReadiness, ENGINE_RECOVERED_EVENT, READINESS, type EngineReadinessStatus } from './engine/readiness';
