#!/usr/bin/env node
// node peer.js [--repeats N] PHOTO.jpg...
//
// Times the face-mesh peer (@vladmandic/human: a blaze-style face detector and the 468-point
// mesh) on each photo, in WebAssembly on one thread, and prints one JSON object on stdout:
//   { "tool": "peer", ..., "photos": [ { "photo", "width", "height", "faces", "boxes",
//     "mesh_points", "decode_ms", "median_ms", "times_ms": [...] } ] }
// boxes: each face's box as [left, top, width, height] in pixels.
// Each photo is decoded once by a pure-JS JPEG decoder into an RGB tensor (decode_ms, not part
// of the detection time), detected once untimed to warm up, then detected N times (default 15);
// median_ms is the median of those N. Every model and the .wasm file are read from node_modules
// here; nothing is fetched. Run `npm ci` in this folder first.
'use strict';

const fs = require('fs');
const path = require('path');

const tf = require('@tensorflow/tfjs-core');
const wasm = require('@tensorflow/tfjs-backend-wasm');
const jpeg = require('jpeg-js');
const here = __dirname;
// The package's export map names its WebAssembly build in a form node does not accept: take the
// file itself.
const { Human } = require(path.join(here, 'node_modules', '@vladmandic', 'human', 'dist', 'human.node-wasm.js'));

const modelDir = path.join(here, 'node_modules', '@vladmandic', 'human', 'models');
const wasmDir = path.join(here, 'node_modules', '@tensorflow', 'tfjs-backend-wasm', 'dist') + path.sep;

function usage(message) {
  if (message) process.stderr.write(`peer.js: ${message}\n`);
  process.stderr.write('usage: node peer.js [--repeats N] PHOTO.jpg...\n');
  process.exit(2);
}

function parseArgs(argv) {
  const options = { repeats: 15, photos: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--repeats') {
      const n = Number(argv[++i]);
      if (!Number.isInteger(n) || n < 1) usage('--repeats takes a whole number of at least 1');
      options.repeats = n;
    } else if (argv[i].startsWith('--')) {
      usage(`unknown option ${argv[i]}`);
    } else {
      options.photos.push(argv[i]);
    }
  }
  if (options.photos.length === 0) usage('no photo given');
  return options;
}

// Models named file://PATH are read from disk: the core library alone (no native node binding)
// has no loader for local files.
function registerFileLoader() {
  tf.io.registerLoadRouter((url) => {
    const name = Array.isArray(url) ? url[0] : url;
    if (typeof name !== 'string' || !name.startsWith('file://')) return null;
    const file = name.slice('file://'.length);
    return {
      load: async () => {
        const json = JSON.parse(fs.readFileSync(file, 'utf8'));
        return tf.io.getModelArtifactsForJSON(json, async (manifest) => {
          const specs = [];
          const buffers = [];
          for (const group of manifest) {
            specs.push(...group.weights);
            for (const part of group.paths) buffers.push(fs.readFileSync(path.join(path.dirname(file), part)));
          }
          const all = Buffer.concat(buffers);
          return [specs, all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength)];
        });
      },
    };
  });
}

// Detector and mesh only; every other module off. No frame skipping or result caching, so each
// call does the whole work on its photo.
const config = {
  backend: 'wasm',
  wasmPath: wasmDir,
  modelBasePath: `file://${modelDir}/`,
  cacheModels: false,
  debug: false,
  async: false,
  warmup: 'none',
  cacheSensitivity: 0,
  skipAllowed: false,
  filter: { enabled: false },
  gesture: { enabled: false },
  face: {
    enabled: true,
    detector: { rotation: false, maxDetected: 100, skipFrames: 0, skipTime: 0, return: false },
    mesh: { enabled: true },
    attention: { enabled: false },
    iris: { enabled: false },
    emotion: { enabled: false },
    description: { enabled: false },
    antispoof: { enabled: false },
    liveness: { enabled: false },
  },
  body: { enabled: false },
  hand: { enabled: false },
  object: { enabled: false },
  segmentation: { enabled: false },
};

function msSince(start) {
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// JPEG file to a [height, width, 3] float tensor, as the peer takes a photo.
function decode(file) {
  const bytes = fs.readFileSync(file);
  const image = jpeg.decode(bytes, { useTArray: true, formatAsRGBA: false, maxMemoryUsageInMB: 1024 });
  const rgb = new Float32Array(image.data.length);
  rgb.set(image.data);
  return { tensor: tf.tensor3d(rgb, [image.height, image.width, 3], 'float32'), width: image.width, height: image.height };
}

function round(x) {
  return Math.round(x * 1000) / 1000;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  for (const photo of options.photos) if (!fs.existsSync(photo)) usage(`no such photo: ${photo}`);

  // One thread: no multithreaded WebAssembly build, and a pool of one.
  tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
  wasm.setThreadsCount(1);
  registerFileLoader();

  const human = new Human(config);
  await human.load();
  await human.tf.ready();
  if (human.tf.getBackend() !== 'wasm') throw new Error(`backend is ${human.tf.getBackend()}, not wasm`);
  const missing = ['blazeface', 'facemesh'].filter((m) => !human.models.loaded().includes(m));
  if (missing.length) throw new Error(`models not loaded: ${missing.join(', ')}`);

  const photos = [];
  for (const photo of options.photos) {
    const startDecode = process.hrtime.bigint();
    const { tensor, width, height } = decode(photo);
    const decodeMs = msSince(startDecode);
    const first = await human.detect(tensor, config);
    if (first.error) throw new Error(`${photo}: ${first.error}`);
    const times = [];
    let faces = first.face.length;
    let meshPoints = first.face.map((f) => f.mesh.length);
    for (let i = 0; i < options.repeats; ++i) {
      const start = process.hrtime.bigint();
      const result = await human.detect(tensor, config);
      times.push(msSince(start));
      faces = result.face.length;
      meshPoints = result.face.map((f) => f.mesh.length);
    }
    tf.dispose(tensor);
    photos.push({
      photo: path.basename(photo),
      width,
      height,
      faces,
      boxes: first.face.map((f) => f.box.map(Math.round)),
      mesh_points: meshPoints,
      decode_ms: round(decodeMs),
      median_ms: round(median(times)),
      times_ms: times.map(round),
    });
  }
  const wasmFlags = {
    simd: await tf.env().getAsync('WASM_HAS_SIMD_SUPPORT'),
    multithread: await tf.env().getAsync('WASM_HAS_MULTITHREAD_SUPPORT'),
    threads: wasm.getThreadsCount ? wasm.getThreadsCount() : 1,
  };
  const out = {
    tool: 'peer',
    human: human.version,
    tfjs: tf.version_core,
    backend: human.tf.getBackend(),
    wasm: wasmFlags,
    node: process.version,
    repeats: options.repeats,
    photos,
  };
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

main().catch((error) => {
  process.stderr.write(`peer.js: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
