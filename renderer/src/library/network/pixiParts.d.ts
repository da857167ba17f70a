// The drawing library's parts that only register themselves: imported for their effect alone (see
// drawingLoad.ts), they export nothing.
declare module 'pixi.js/unsafe-eval';
declare module 'pixi.js/graphics';
declare module 'pixi.js/mesh';
declare module 'pixi.js/particle-container';
declare module 'pixi.js/text-bitmap';
