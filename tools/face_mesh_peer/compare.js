#!/usr/bin/env node
// node compare.js [--rounds R] [--repeats N] [--core C] [--ours-cpus LIST] [--ours PROGRAM] [--json FILE]
//                  [PHOTO...]
//
// Paired runs of the face-mesh peer (peer.js here) and Lumelle's load (lumelle_load_timing) on
// the same photos, each pinned to core C (default 3) with taskset, in R rounds (default 4) that
// alternate which side goes first, each side timing N loads a photo (default 10) after one
// warm-up. Prints a Markdown table: per photo the faces each side found, the median time of each
// over all its timed runs, and ours/peer; then the means, the machine's load average at start
// and end, and how the two sides were run. With --json FILE the raw results go to FILE too.
// --ours-cpus LIST (a taskset list, e.g. 0-7) lets Lumelle's side use those cores while the peer
// stays on core C: the all-cores figure against the peer's one thread.
//
// PHOTO defaults to the group photos of tests/data/faces/unseen. PROGRAM defaults to
// build/bench/tools/face_mesh_peer/lumelle_load_timing of this worktree.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const here = __dirname;
const root = path.resolve(here, '..', '..');
const groupPhotos = ['mexico.jpg', 'italy.jpg', 'ireland.jpg', 'australia.jpg'].map((f) =>
  path.join(root, 'tests', 'data', 'faces', 'unseen', f));

function usage(message) {
  if (message) process.stderr.write(`compare.js: ${message}\n`);
  process.stderr.write('usage: node compare.js [--rounds R] [--repeats N] [--core C] [--ours-cpus LIST] ' +
    '[--ours PROGRAM] [--json FILE] [PHOTO...]\n');
  process.exit(2);
}

function wholeNumber(text, name) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0) usage(`${name} takes a whole number`);
  return n;
}

function parseArgs(argv) {
  const options = {
    rounds: 4,
    repeats: 10,
    core: 3,
    oursCpus: null,
    ours: path.join(root, 'build', 'bench', 'tools', 'face_mesh_peer', 'lumelle_load_timing'),
    json: null,
    photos: [],
  };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${arg} needs a value`));
    if (arg === '--rounds') options.rounds = Math.max(1, wholeNumber(value(), arg));
    else if (arg === '--repeats') options.repeats = Math.max(1, wholeNumber(value(), arg));
    else if (arg === '--core') options.core = wholeNumber(value(), arg);
    else if (arg === '--ours-cpus') options.oursCpus = value();
    else if (arg === '--ours') options.ours = path.resolve(value());
    else if (arg === '--json') options.json = path.resolve(value());
    else if (arg.startsWith('--')) usage(`unknown option ${arg}`);
    else options.photos.push(path.resolve(arg));
  }
  if (options.oursCpus !== null && !/^[0-9]+([-,][0-9]+)*$/.test(options.oursCpus)) usage('--ours-cpus takes a list like 0-7');
  if (options.photos.length === 0) options.photos = groupPhotos;
  for (const photo of options.photos) if (!fs.existsSync(photo)) usage(`no such photo: ${photo}`);
  if (!fs.existsSync(options.ours)) usage(`no ${options.ours}: build the target lumelle_load_timing first`);
  if (!fs.existsSync(path.join(here, 'node_modules'))) usage(`no node_modules: run npm ci in ${here} first`);
  return options;
}

function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Runs one side on its cores and gives its parsed JSON.
function run(side, options) {
  const cpus = side === 'ours' && options.oursCpus !== null ? options.oursCpus : String(options.core);
  const command = side === 'peer'
    ? [process.execPath, path.join(here, 'peer.js'), '--repeats', String(options.repeats), ...options.photos]
    : [options.ours, '--repeats', String(options.repeats), ...options.photos];
  const stdout = execFileSync('taskset', ['-c', cpus, ...command],
    { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'inherit'] });
  return JSON.parse(stdout);
}

function fixed(x, digits = 1) {
  return Number.isFinite(x) ? x.toFixed(digits) : '-';
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const loadStart = loadAverage();
  const started = new Date();
  const runs = { peer: [], ours: [] };
  for (let round = 0; round < options.rounds; ++round) {
    const order = round % 2 === 0 ? ['peer', 'ours'] : ['ours', 'peer'];
    for (const side of order) runs[side].push(run(side, options));
  }
  const loadEnd = loadAverage();

  const rows = options.photos.map((photo, i) => {
    const pick = (side) => runs[side].map((r) => r.photos[i]);
    const peer = pick('peer');
    const ours = pick('ours');
    const peerMs = median(peer.flatMap((p) => p.times_ms));
    const oursMs = median(ours.flatMap((p) => p.times_ms));
    // The ratio of each round's pair, so a load spike on one round moves one pair only.
    const pairRatios = peer.map((p, r) => ours[r].median_ms / p.median_ms);
    return {
      photo: path.basename(photo),
      size: `${peer[0].width}×${peer[0].height}`,
      peerFaces: peer[peer.length - 1].faces,
      oursFaces: ours[ours.length - 1].faces,
      oursWithPoints: ours[ours.length - 1].faces_with_points,
      peerDecodeMs: median(peer.map((p) => p.decode_ms)),
      oursDecodeMs: median(ours.map((p) => p.decode_ms)),
      peerMs,
      oursMs,
      ratio: oursMs / peerMs,
      pairedRatio: median(pairRatios),
    };
  });
  const mean = (key) => rows.reduce((s, r) => s + r[key], 0) / rows.length;

  const lines = [];
  lines.push(`Paired runs ${started.toISOString()}, ${os.hostname()}, ${options.rounds} rounds alternating the side ` +
    `that goes first, ${options.repeats} timed runs a photo a side a round after one warm-up, ` +
    (options.oursCpus === null ? `both sides on core ${options.core}`
      : `the peer on core ${options.core}, Lumelle on cores ${options.oursCpus}`) + ' (taskset).');
  lines.push('');
  lines.push('| photo | size | faces peer | faces ours (with points) | peer ms | ours ms | ours/peer | ' +
    'paired ours/peer | decode peer ms | decode ours ms |');
  lines.push('|---|---|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    lines.push(`| ${r.photo} | ${r.size} | ${r.peerFaces} | ${r.oursFaces} (${r.oursWithPoints}) | ${fixed(r.peerMs)} | ` +
      `${fixed(r.oursMs)} | ${fixed(r.ratio, 2)} | ${fixed(r.pairedRatio, 2)} | ${fixed(r.peerDecodeMs)} | ` +
      `${fixed(r.oursDecodeMs)} |`);
  }
  lines.push(`| mean | | | | ${fixed(mean('peerMs'))} | ${fixed(mean('oursMs'))} | ` +
    `${fixed(mean('oursMs') / mean('peerMs'), 2)} | ${fixed(mean('pairedRatio'), 2)} | ${fixed(mean('peerDecodeMs'))} | ` +
    `${fixed(mean('oursDecodeMs'))} |`);
  lines.push('');
  lines.push(`Load average (1, 5, 15 min): start ${loadStart.join(' ')}, end ${loadEnd.join(' ')}; ` +
    `${os.cpus().length} cores.`);
  const p = runs.peer[0];
  lines.push(`Peer: @vladmandic/human ${p.human}, tfjs ${p.tfjs}, backend ${p.backend} ` +
    `(simd ${p.wasm.simd}, multithread ${p.wasm.multithread}, threads ${p.wasm.threads}), node ${p.node}; ` +
    'its time is detection + mesh on a decoded tensor (decode apart). Ours: the whole facade load, decode included.');
  process.stdout.write(`${lines.join('\n')}\n`);
  if (options.json) {
    fs.writeFileSync(options.json, `${JSON.stringify({ started, loadStart, loadEnd, options, rows, runs }, null, 1)}\n`);
  }
}

main();
