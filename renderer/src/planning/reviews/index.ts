// The Reviews section and its model.
export { ReviewsSection } from './ReviewsSection';
export { useReviews, type ReviewsApi } from './useReviews';
export { reviewBuckets, mapReview, type Review } from './reviewModel';
