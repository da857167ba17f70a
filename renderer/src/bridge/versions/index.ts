// The version history model: the rules and parsers, and the hooks that load versions through the bridge.
export * from './versionModel';
export {
  useVersions,
  useVersionSummaries,
  useVersionDiff,
  useVersionFiles,
  VERSIONS_CHANGED_EVENT,
  PROJECT_WRITTEN_EVENT,
  VERSION_FILES_UNAVAILABLE,
  SUMMARY_CONCURRENCY,
  type VersionsState,
  type VersionDiffState,
} from './useVersions';
export { createLimiter } from './limiter';
