// Makes a WebGL context off the page's thread and answers whether it could. The first context a
// page makes waits for the GPU side to start (with a software rasteriser, for up to a second);
// made here first, that wait does not hold the page.
const gl = typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('webgl2');
// A round trip to the GPU side: the answer goes out once it has really started.
gl?.getError();
self.postMessage(gl !== null);
