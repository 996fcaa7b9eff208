// Times the face-mesh peer (@vladmandic/human: its blaze face detector and 468-point mesh, on
// the tfjs WebAssembly backend, one thread) on JPEG photos: each photo once to warm up, then
// `rounds` timed detections. Prints ms per photo and the faces found.
//   cd tools/facade/peer && npm install && node peer.js ROUNDS PHOTO.jpg...
const fs = require('fs');
const path = require('path');
const jpeg = require('jpeg-js');
const tf = require('@tensorflow/tfjs');
const wasm = require('@tensorflow/tfjs-backend-wasm');
// The package's export map names its files without a leading ./, so the file is required by path.
const H = require(path.join(__dirname, 'node_modules/@vladmandic/human/dist/human.node-wasm.js'));

// The models are served over loopback (an ephemeral port): the WebAssembly build fetches them
// and Node's fetch reads no file: URLs.
function serveModels(dir) {
  const http = require('http');
  const server = http.createServer((req, res) => {
    const file = path.join(dir, path.basename(decodeURIComponent(req.url.split('?')[0])));
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': file.endsWith('.json') ? 'application/json' : 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function main() {
  const rounds = Number(process.argv[2]);
  const server = await serveModels(path.join(__dirname, 'node_modules/@vladmandic/human/models'));
  const files = process.argv.slice(3);
  wasm.setWasmPaths(path.join(__dirname, 'node_modules/@tensorflow/tfjs-backend-wasm/dist/'));
  wasm.setThreadsCount(1);
  const human = new H.Human({
    backend: 'wasm',
    modelBasePath: `http://127.0.0.1:${server.address().port}/`,
    wasmPath: path.join(__dirname, 'node_modules/@tensorflow/tfjs-backend-wasm/dist/'),
    debug: false,
    async: false,
    cacheSensitivity: 0,
    filter: { enabled: false },
    face: {
      enabled: true,
      detector: { enabled: true, rotation: false, maxDetected: 20, skipFrames: 0, minConfidence: 0.2 },
      mesh: { enabled: true },
      iris: { enabled: false },
      emotion: { enabled: false },
      description: { enabled: false },
      antispoof: { enabled: false },
      liveness: { enabled: false },
      attention: { enabled: false },
    },
    body: { enabled: false }, hand: { enabled: false }, object: { enabled: false },
    gesture: { enabled: false }, segmentation: { enabled: false },
  });
  await human.load();
  server.close();
  await human.tf.ready();
  const photos = files.map((f) => {
    const img = jpeg.decode(fs.readFileSync(f), { useTArray: true, formatAsRGBA: false });
    return { file: f, tensor: human.tf.tensor3d(img.data, [img.height, img.width, 3], 'int32') };
  });
  const total = {};
  for (const p of photos) {
    const input = human.tf.expandDims(p.tensor, 0);
    await human.detect(input);  // warm-up
    let ms = 0, faces = 0;
    for (let r = 0; r < rounds; r++) {
      const start = process.hrtime.bigint();
      const result = await human.detect(input);
      ms += Number(process.hrtime.bigint() - start) / 1e6;
      faces = result.face.length;
    }
    human.tf.dispose(input);
    total[p.file] = ms / rounds;
    console.log(`${path.basename(p.file)}: ${(ms / rounds).toFixed(1)} ms, ${faces} faces (backend ${human.tf.getBackend()})`);
  }
  const all = Object.values(total);
  console.log(`mean ${(all.reduce((a, b) => a + b, 0) / all.length).toFixed(1)} ms per photo`);
}
main().catch((e) => { console.error(e); process.exit(1); });
