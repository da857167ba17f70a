// The Venues section, the tracked set and the venue search shared with the Plan.
export { VenuesSection, type VenuesSectionProps, type VenueProject } from './VenuesSection';
export { useTrackedVenues, trackedVenueStore, TRACKED_VENUES_KEY } from './trackedVenues';
export { useVenueSearch, useVenueBaseList, pickVenueMatch } from './useVenues';
export { mapVenue, type Venue, type VenueType } from './venueModel';
