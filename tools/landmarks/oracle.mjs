// Runs the face-mesh network of the npm package @mediapipe/face_mesh on a 192 x 192 crop in
// headless Chromium and writes its raw outputs: the oracle the XNNPACK network is tested against
// (see tools/README.md, "landmarks/").
//   node tools/landmarks/oracle.mjs --package DIR --crop CROP.png --out POINTS.txt [--input-out INPUT.f32]
//
// The package's own graph finds the face, then crops and turns it itself; here the page loads a
// graph of this program's making instead (the package's runtime runs any graph of its
// calculators): the whole 192 x 192 picture becomes the input tensor, RGB / 255 with no
// resampling, the plain face-mesh model (no attention) runs on the CPU, and the two output
// tensors come back as they are.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {runMesh} from '../labels/mesh_run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kModel = 'third_party/mediapipe/modules/face_landmark/face_landmark.tflite';
const kSide = 192;

// Protocol-buffer encoding, enough for a graph: varints, strings, nested messages, floats.
function varint(n) {
  const out = [];
  while (n > 127) { out.push((n & 127) | 128); n = Math.floor(n / 128); }
  out.push(n);
  return out;
}
const tag = (field, wire) => varint(field * 8 + wire);
const bytesField = (field, bytes) => [...tag(field, 2), ...varint(bytes.length), ...bytes];
const str = (field, text) => bytesField(field, [...Buffer.from(text, 'utf8')]);
const msg = (field, ...parts) => bytesField(field, parts.flat());
const int = (field, n) => [...tag(field, 0), ...varint(n)];
const float = (field, x) => { const b = Buffer.alloc(4); b.writeFloatLE(x); return [...tag(field, 5), ...b]; };

// A graph node: calculator, input and output streams, and its options extension (number, body).
function node(calculator, inputs, outputs, extension = null) {
  return msg(1, str(2, calculator), ...inputs.map((s) => str(3, s)), ...outputs.map((s) => str(4, s)),
    extension ? msg(7, msg(extension[0], ...extension[1])) : []);
}

// The graph: video frame -> the package's scaler (as its own graph does) -> input tensor of the
// whole frame (192 x 192, floats in [0, 1], top-left origin) -> CPU inference of the plain model
// -> the two output tensors and the input tensor as float lists.
export function networkGraph() {
  const imageToTensor = [334361939, [int(1, kSide), int(2, kSide), msg(4, float(1, 0), float(2, 1)), int(5, 2)]];
  const inference = [336783863, [str(1, kModel), msg(5, msg(1))]];  // delegate: TFLite on the CPU
  const split = [259438222, [msg(1, int(1, 0), int(2, 1)), msg(1, int(1, 1), int(2, 2))]];
  return Buffer.from([
    ...node('GlScalerCalculator', ['VIDEO:input_frames_gpu'], ['VIDEO:image_transformed']),
    ...node('ImageToTensorCalculator', ['IMAGE_GPU:image_transformed'], ['TENSORS:input_tensors'], imageToTensor),
    ...node('InferenceCalculator', ['TENSORS:input_tensors'], ['TENSORS:output_tensors'], inference),
    ...node('SplitTensorVectorCalculator', ['output_tensors'], ['first_tensor', 'second_tensor'], split),
    ...node('TensorsToFloatsCalculator', ['TENSORS:first_tensor'], ['FLOATS:mesh_floats']),
    ...node('TensorsToFloatsCalculator', ['TENSORS:second_tensor'], ['FLOATS:flag_floats']),
    ...node('TensorsToFloatsCalculator', ['TENSORS:input_tensors'], ['FLOATS:input_floats']),
    ...str(10, 'input_frames_gpu'),
    ...int(11, 100),
    ...msg(14, str(2, 'ApplicationThreadExecutor')),
  ]);
}

function args() {
  const a = process.argv.slice(2);
  const get = (name) => { const i = a.indexOf(name); return i >= 0 ? a[i + 1] : null; };
  const out = {packageDir: get('--package'), crop: get('--crop'), out: get('--out'), inputOut: get('--input-out')};
  if (!out.packageDir || !out.crop || !out.out) {
    console.error('usage: node oracle.mjs --package DIR --crop CROP.png --out POINTS.txt');
    process.exit(2);
  }
  return out;
}

async function main() {
  const opt = args();
  const crop = path.resolve(opt.crop);
  const results = await runMesh({
    packageDir: path.resolve(opt.packageDir),
    jobs: [{id: 'crop', photo: crop, x: 0, y: 0, side: kSide, size: kSide, kind: 'mesh'}],
    refine: false,
    pageScript: path.join(here, 'oracle_page.js'),
    files: {'network_graph.binarypb': networkGraph()},
    log: (line) => console.error(line),
  });
  const r = results.get('crop');
  if (!r || r.error) throw new Error('the page failed: ' + (r ? r.error : 'no result'));
  // The mesh is the output with 468 x 3 values, the flag the one with one.
  const mesh = r.mesh.length === 1404 ? r.mesh : r.flag;
  const flag = r.mesh.length === 1404 ? r.flag : r.mesh;
  if (mesh.length !== 1404 || flag.length !== 1) throw new Error(`unexpected output sizes ${r.mesh.length}, ${r.flag.length}`);
  if (r.input.length !== kSide * kSide * 3 || r.inputError > 1e-5)
    throw new Error(`the graph's input tensor is not the crop (${r.input.length} values, off by up to ${r.inputError})`);
  const lines = [
    '# Raw outputs of the face-mesh network of npm @mediapipe/face_mesh 0.4.1633559619 (plain model, no',
    `# attention), run in headless Chromium on ${path.basename(crop)} by tools/landmarks/oracle.mjs.`,
    `# The graph's input tensor matched the crop's RGB bytes / 255 within ${r.inputError}.`,
    '# First line: the face-flag logit; then 468 lines x y z in crop pixels.',
    String(flag[0]),
  ];
  for (let i = 0; i < 468; ++i) lines.push(`${mesh[3 * i]} ${mesh[3 * i + 1]} ${mesh[3 * i + 2]}`);
  fs.writeFileSync(opt.out, lines.join('\n') + '\n');
  // The input tensor the graph built, as little-endian float32 values, for comparing runs on it.
  if (opt.inputOut) fs.writeFileSync(opt.inputOut, Buffer.from(new Float32Array(r.input).buffer));
  console.error(`wrote ${opt.out}`);
}

main().catch((e) => { console.error(e.message || e); process.exit(1); });
