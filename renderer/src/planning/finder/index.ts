// The venue finder: its dialog, the agent turn it runs and the rules that read the answer.
export { VenueFinder, type FinderAgentSupport, type FinderPhase } from './VenueFinder';
export { pickWebAgentProvider, runVenueAgentTurn, type FinderAgent } from './venueAgentTurn';
export { buildVenueFinderPrompt, parseVenueCandidates, isWebAddress, type VenueCandidate } from './venueFinderModel';
