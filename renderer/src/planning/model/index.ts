// Manuscripts as the engine keeps them, and the user's status categories.
export * from './manuscripts';
export * from './statusCategories';
