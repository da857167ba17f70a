import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// What ran, in order: each module as it is evaluated, and each frame shown.
const log = vi.hoisted(() => [] as string[]);
const part = vi.hoisted(() => (name: string) => () => {
  log.push(name);
  return {};
});
vi.mock('pixi.js/unsafe-eval', part('unsafe-eval'));
vi.mock('pixi.js/graphics', part('graphics'));
vi.mock('pixi.js/mesh', part('mesh'));
vi.mock('pixi.js/particle-container', part('particle-container'));
vi.mock('pixi.js/text-bitmap', part('text-bitmap'));
vi.mock('./rendererStart', part('rendererStart'));
vi.mock('./sceneCore', part('sceneCore'));
vi.mock('./scenePage', () => {
  log.push('scenePage');
  return { sceneOnPage: () => 'the scene' };
});

beforeEach(() => {
  vi.resetModules();
  log.length = 0;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => {
    log.push('frame');
    callback(0);
  }, 0));
});
afterEach(() => vi.unstubAllGlobals());

describe('loadPageDrawing', () => {
  it('loads the drawing a part at a time with a frame shown after each, in the order the drawing imports them', async () => {
    const { loadPageDrawing } = await import('./drawingLoad');
    const drawing = await loadPageDrawing();
    expect((drawing.sceneOnPage as unknown as () => string)()).toBe('the scene');
    const parts = ['unsafe-eval', 'graphics', 'mesh', 'particle-container', 'text-bitmap', 'rendererStart', 'sceneCore'];
    expect(log).toEqual([...parts.flatMap((name) => [name, 'frame']), 'scenePage']);
  });

  it('stops at a part that fails, and the caller hears of it', async () => {
    const { loadPageDrawing } = await import('./drawingLoad');
    const parts = ['first', 'second', 'third'].map((name) => async () => {
      log.push(name);
      if (name === 'second') throw new Error('second failed to load');
    });
    await expect(loadPageDrawing(parts)).rejects.toThrow('second failed to load');
    expect(log).toEqual(['first', 'frame', 'second']);
  });
});
