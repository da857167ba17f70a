// The version history model: the rules and parsers. The hooks that load versions for the history UI live with it.
export * from './versionModel';
export { createLimiter } from './limiter';
