#!/usr/bin/env node
// Labels the faces of the check-set photos with the 95 feature points.
//
// Runs the 468-vertex face mesh of npm @mediapipe/face_mesh (unpacked with `npm pack`, given with
// --package) in headless Chromium on a crop around each face, turns the mesh into the 95 points
// (layout95.mjs), applies the reviewed corrections of overrides.txt and writes, beside the photos:
//   points95.txt   the 95 points of each face (format: tests/support/points95.h)
//   mesh468.txt    the mesh's vertices with depth, for the shape-model trainer
// and a PNG per face with the points drawn and numbered, for a person to check.
//
// Other modes:
//   --canonical FILE   writes the canonical mesh's 95 points beside the layout's template and
//                      reports how far the template, fitted by a similarity, lies from them
//   --mirror FILE      labels the horizontally mirrored photos from the mirrored meshes of
//                      mesh468.txt (no browser needed)
//   --canonical-mesh FILE
//                      writes the canonical mesh's 468 vertices with depth in the format of
//                      mesh468.txt, for the shape-model trainer's turns and expressions
// Run `node tools/labels/label.mjs --help` for the options.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {canonicalMesh} from './canonical.mjs';
import {buildLayout, points95, similarityFit, snapContourToOutline} from './layout95.mjs';
import {runMesh} from './mesh_run.mjs';
import {TEMPLATE95} from './template95.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');

const usage = `usage: node tools/labels/label.mjs --package DIR [options]
  --package DIR      the unpacked @mediapipe/face_mesh 0.4.1633559619 package (its package/ folder)
  --faces DIR        the photo folder (default tests/data/faces)
  --png-dir DIR      where the check pictures go (default tools/labels/out)
  --overrides FILE   corrections to apply (default tools/labels/overrides.txt; "none" for none)
  --no-refine        run the plain mesh model instead of the one with refined eyes and lips
  --chromium PATH    the browser (default chromium)
  --canonical FILE   only write the canonical mesh's 95 points and the template fit
  --mirror FILE      only label the mirrored photos from mesh468.txt into FILE
  --canonical-mesh FILE
                     only write the canonical mesh's 468 vertices with depth (format of mesh468.txt)`;

function parseArgs(argv) {
  const opts = {faces: path.join(repo, 'tests/data/faces'), pngDir: path.join(here, 'out'),
    overrides: path.join(here, 'overrides.txt'), refine: true, chromium: 'chromium'};
  const value = (i) => {
    if (i + 1 >= argv.length) throw new Error(argv[i] + ' needs a value\n' + usage);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a === '--package') opts.packageDir = value(i++);
    else if (a === '--faces') opts.faces = value(i++);
    else if (a === '--png-dir') opts.pngDir = value(i++);
    else if (a === '--overrides') opts.overrides = value(i++);
    else if (a === '--no-refine') opts.refine = false;
    else if (a === '--chromium') opts.chromium = value(i++);
    else if (a === '--canonical') opts.canonical = value(i++);
    else if (a === '--mirror') opts.mirror = value(i++);
    else if (a === '--canonical-mesh') opts.canonicalMesh = value(i++);
    else if (a === '--help') { console.log(usage); process.exit(0); }
    else throw new Error('unknown option ' + a + '\n' + usage);
  }
  if (!opts.packageDir) throw new Error('--package is required\n' + usage);
  return opts;
}

const rel = (p) => path.relative(repo, path.resolve(p)) || '.';
const fmt = (v) => (Math.round(v * 100) / 100).toFixed(2);

// The faces to label: every face box of checkset.txt and the boxes of unseen/checkset.txt that
// are not marked "ignore". Faces of one photo are numbered from 0, left to right.
function faceList(facesDir) {
  const faces = [];
  for (const [list, prefix] of [['checkset.txt', ''], ['unseen/checkset.txt', 'unseen/']]) {
    const file = path.join(facesDir, list);
    if (!fs.existsSync(file)) continue;
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
      if (!line.trim() || line.startsWith('#')) continue;
      const words = line.trim().split(/\s+/);
      const boxes = [];
      for (let i = 1; i < words.length;) {
        if (words[i] === 'none') break;
        const ignore = words[i] === 'ignore';
        if (ignore) ++i;
        const [cx, cy, size] = words.slice(i, i + 3).map(Number);
        if (![cx, cy, size].every(Number.isFinite)) throw new Error(`${file}: bad box in: ${line}`);
        i += 3;
        let tilt = 0;
        if (words[i] === 'tilt') { tilt = Number(words[i + 1]); i += 2; }
        if (!ignore) boxes.push({cx, cy, size, tilt});
      }
      boxes.sort((a, b) => a.cx - b.cx);
      boxes.forEach((box, face) => faces.push({file: prefix + words[0], face, ...box}));
    }
  }
  return faces;
}

// overrides.txt, reviewed corrections, one per line with its reason:
//   FILE FACE crop SCALE  REASON   run the mesh on a crop SCALE times the face box (and only that)
//   FILE FACE POINT X Y  REASON    move one point of one face to (X, Y)
function readOverrides(file) {
  if (file === 'none' || !fs.existsSync(file)) return [];
  const out = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, n) => {
    if (!line.trim() || line.startsWith('#')) return;
    const w = line.trim().split(/\s+/);
    const bad = () => new Error(`${file}:${n + 1}: expected FILE FACE crop SCALE REASON or FILE FACE POINT X Y REASON`);
    if (w[2] === 'crop') {
      const [face, scale] = [Number(w[1]), Number(w[3])];
      if (!Number.isInteger(face) || !(scale > 0) || w.length < 5) throw bad();
      out.push({file: w[0], face, crop: scale, why: w.slice(4).join(' ')});
      return;
    }
    const [face, point, x, y] = w.slice(1, 5).map(Number);
    if (![face, point, x, y].every(Number.isFinite) || !Number.isInteger(point) || point < 0 || point > 94 || w.length < 6) throw bad();
    out.push({file: w[0], face, point, x, y, why: w.slice(5).join(' ')});
  });
  return out;
}

// Hand marks to compare with: pupil centres (eye_marks.txt) and the mouth corners of the smile
// tools' portrait list (marked on the full-size photos, brought over by the pupils).
function readMarks(facesDir) {
  const marks = new Map();
  const eyeFile = path.join(facesDir, 'eye_marks.txt');
  if (fs.existsSync(eyeFile)) {
    for (const line of fs.readFileSync(eyeFile, 'utf8').split('\n')) {
      if (!line.trim() || line.startsWith('#')) continue;
      const [file, ...v] = line.trim().split(/\s+/);
      marks.set(file, {eyes: [[+v[0], +v[1]], [+v[2], +v[3]]]});
    }
  }
  const portraits = path.join(repo, 'tools/smile/portraits.cpp');
  if (fs.existsSync(portraits)) {
    const names = {'astronaut.png': 'astronaut.jpg', 'joconde.jpg': 'mona_lisa.jpg'};
    const re = /\{"([^"]+)", \{([\d.]+), ([\d.]+)\}, \{([\d.]+), ([\d.]+)\}, \{([\d.]+), ([\d.]+)\}, \{([\d.]+), ([\d.]+)\}/g;
    for (const m of fs.readFileSync(portraits, 'utf8').matchAll(re)) {
      const file = names[m[1]] || m[1].toLowerCase();
      const mk = marks.get(file);
      if (!mk) continue;
      const v = m.slice(2).map(Number);
      // Scale and shift (no turn) that takes the full-size pupils onto the check-set pupils.
      const [a, b] = [[v[0], v[1]], [v[2], v[3]]];
      const s = Math.hypot(mk.eyes[1][0] - mk.eyes[0][0], mk.eyes[1][1] - mk.eyes[0][1]) / Math.hypot(b[0] - a[0], b[1] - a[1]);
      const map = (p) => [(mk.eyes[0][0] + mk.eyes[1][0]) / 2 + s * (p[0] - (a[0] + b[0]) / 2),
                          (mk.eyes[0][1] + mk.eyes[1][1]) / 2 + s * (p[1] - (a[1] + b[1]) / 2)];
      mk.mouth = [map([v[4], v[5]]), map([v[6], v[7]])];
    }
  }
  return marks;
}

const mean = (pts) => [pts.reduce((s, p) => s + p[0], 0) / pts.length, pts.reduce((s, p) => s + p[1], 0) / pts.length];
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const eyeCentres = (p) => [mean(p.slice(39, 51)), mean(p.slice(51, 63))];

function header(title, lines) {
  return [`# ${title}`, ...lines.map((l) => (l ? '# ' + l : '#'))].join('\n') + '\n';
}

function commandLine() {
  return 'node ' + [rel(process.argv[1]), ...process.argv.slice(2).map((a) => (fs.existsSync(a) && path.isAbsolute(a) && a.startsWith(repo) ? rel(a) : a))].join(' ');
}

function writeCanonical(opts, layout, canonical) {
  const V = canonical.vertices.map((v) => [v[0], -v[1], v[2]]);
  const P = points95(layout.blends, V);
  const fit = similarityFit(TEMPLATE95, P);
  const Q = TEMPLATE95.map(fit);
  const [l, r] = eyeCentres(P);
  const ed = dist(l, r);
  let worst = 0, at = -1;
  P.forEach((p, k) => {
    const e = dist(p, Q[k]) / ed;
    if (e > worst) { worst = e; at = k; }
  });
  const lines = P.map((p, k) => {
    const blend = Object.entries(layout.blends[k]).map(([v, w]) => `${v}:${w.toFixed(4)}`).join(',');
    return `${k} ${p[0].toFixed(4)} ${p[1].toFixed(4)} ${TEMPLATE95[k][0]} ${TEMPLATE95[k][1]} ${blend}`;
  });
  fs.writeFileSync(opts.canonical, header('The 95 face points on the canonical face mesh, beside the layout\'s template.', [
    `Made by: ${commandLine()}`,
    'One point per line: POINT MESH_X MESH_Y TEMPLATE_X TEMPLATE_Y BLEND',
    'MESH_X, MESH_Y: the point on the canonical mesh of @mediapipe/face_mesh 0.4.1633559619, in',
    'centimetres, x to the photo\'s right, y down. TEMPLATE_X, TEMPLATE_Y: the template point as',
    'fractions of the face rectangle. BLEND: the mesh vertices and weights that make the point.',
    `A similarity fit of the template onto the mesh points leaves the worst point ${worst.toFixed(3)} of the eye`,
    `distance from its mesh point (point ${at}).`,
  ]) + lines.join('\n') + '\n');
  console.log(`canonical: worst template point ${at} at ${worst.toFixed(3)} of the eye distance (${ed.toFixed(3)} cm)`);
}

// The canonical mesh as one face of mesh468.txt: a 400 × 400 frame, 12 pixels a centimetre, the
// mesh's origin at the frame's centre, y down, depth in the same scale (smaller nearer the camera,
// the mesh's mean depth at 0).
const CANONICAL_FRAME = 400;
const CANONICAL_SCALE = 12;

function writeCanonicalMesh(opts, canonical) {
  const c = (CANONICAL_FRAME - 1) / 2;
  const zMean = canonical.vertices.reduce((s, v) => s + v[2], 0) / canonical.vertices.length;
  const mesh = canonical.vertices.map(([x, y, z]) => [c + CANONICAL_SCALE * x, c - CANONICAL_SCALE * y, -CANONICAL_SCALE * (z - zMean)]);
  const line = `canonical 0 ${CANONICAL_FRAME} ${CANONICAL_FRAME} ` + mesh.map((v) => `${fmt(v[0])} ${fmt(v[1])} ${fmt(v[2])}`).join(' ');
  fs.writeFileSync(opts.canonicalMesh, header('The canonical face mesh\'s 468 vertices with depth, for the shape-model trainer.', [
    `Made by: ${commandLine()}`,
    `with ${opts.packageDir} the unpacked \`npm pack @mediapipe/face_mesh@0.4.1633559619\` (its package/ folder).`,
    'Canonical mesh of npm @mediapipe/face_mesh 0.4.1633559619 (Apache-2.0), read from its geometry',
    'metadata (tools/labels/canonical.mjs), in centimetres, placed in a 400 x 400 frame at 12 pixels a',
    'centimetre with the mesh\'s origin at the frame\'s centre.',
    '',
    'One face per line, as mesh468.txt: FILE FACE WIDTH HEIGHT x0 y0 z0 ... x467 y467 z467, FILE "canonical".',
    'x to the right, y down, pixel centres at whole numbers; z is depth in the same scale, smaller nearer',
    'the camera, the mesh\'s mean depth at 0. Vertex numbers are the mesh\'s own.',
  ]) + line + '\n');
  console.log(`wrote the canonical mesh to ${rel(opts.canonicalMesh)}`);
}

// A photo's mirror image, labelled from the mirrored mesh: vertex i of the mirrored face is the
// mirror partner of vertex i of the face, at x' = width - 1 - x.
function mirrorMesh(mesh, width, mirror) {
  return mesh.map((_, i) => {
    const [x, y, z] = mesh[mirror[i]];
    return [width - 1 - x, y, z];
  });
}

function readMesh468(file) {
  const out = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (!line.trim() || line.startsWith('#')) continue;
    const w = line.trim().split(/\s+/);
    if (w.length !== 4 + 468 * 3) throw new Error(`${file}: expected FILE FACE WIDTH HEIGHT and 1404 numbers`);
    const v = w.slice(4).map(Number);
    const mesh = [];
    for (let i = 0; i < 468; ++i) mesh.push([v[3 * i], v[3 * i + 1], v[3 * i + 2]]);
    out.push({file: w[0], face: Number(w[1]), width: Number(w[2]), height: Number(w[3]), mesh});
  }
  return out;
}

function pointsLine(file, face, pts) {
  return `${file} ${face} ` + pts.map((p) => `${fmt(p[0])} ${fmt(p[1])}`).join(' ');
}

async function labelFaces(opts, layout, triangles) {
  const faces = faceList(opts.faces);
  // Each face is cropped at a few sizes; the first crop (in this order) in which the mesh finds
  // the face is used. The face detector inside the graph wants a face of moderate size.
  const overrides = readOverrides(opts.overrides);
  const cropOf = (f) => overrides.find((o) => o.crop && o.file === f.file && o.face === f.face);
  const jobs = faces.flatMap((f, n) => (cropOf(f) ? [cropOf(f).crop] : [2.4, 1.8, 3.2]).map((scale, c) => {
    const side = Math.round(f.size * scale);
    return {id: `mesh${n}_${c}`, face: n, kind: 'mesh', photo: path.resolve(opts.faces, f.file),
      x: Math.round(f.cx - side / 2), y: Math.round(f.cy - side / 2), side, size: 384, scale};
  }));
  const results = await runMesh({packageDir: opts.packageDir, jobs, refine: opts.refine, chromium: opts.chromium,
    log: (m) => console.log(m)});
  const marks = readMarks(opts.faces);
  const labelled = [];
  faces.forEach((f, n) => {
    let job = null, r = null, lm = null;
    for (const j of jobs.filter((j) => j.face === n)) {
      const res = results.get(j.id);
      const found = res && res.passes && (res.passes[1] || res.passes[0]);
      if (found) { job = j; r = res; lm = found; break; }
    }
    if (!lm) {
      console.log(`${f.file} ${f.face}: NO FACE FOUND in any crop`);
      return;
    }
    // Canvas-normalised landmarks to photo pixels (pixel centres at whole numbers); depth in the
    // same pixel scale, smaller is nearer the camera.
    const mesh = lm.slice(0, 468).map(([x, y, z]) => [job.x + x * job.side - 0.5, job.y + y * job.side - 0.5, z * job.side]);
    const iris = lm.length >= 478 ? [lm[468], lm[473]].map(([x, y]) => [job.x + x * job.side - 0.5, job.y + y * job.side - 0.5]) : null;
    const pts = points95(layout.blends, mesh);
    const snapped = snapContourToOutline(pts, mesh, triangles);
    const applied = [];
    if (cropOf(f)) applied.push(`crop ${cropOf(f).crop}: ${cropOf(f).why}`);
    for (const o of overrides.filter((o) => !o.crop && o.file === f.file && o.face === f.face)) {
      applied.push(`${o.point}: (${fmt(pts[o.point][0])}, ${fmt(pts[o.point][1])}) -> (${o.x}, ${o.y}) ${o.why}`);
      pts[o.point] = [o.x, o.y, pts[o.point][2]];
    }
    labelled.push({...f, width: r.imageWidth, height: r.imageHeight, mesh, iris, pts, applied, snapped, cropScale: job.scale});
  });
  return {faces, labelled, marks, overrides};
}

function report(labelled, marks) {
  const rows = [];
  for (const f of labelled) {
    const [l, r] = eyeCentres(f.pts);
    const ed = dist(l, r);
    const row = {file: f.file, face: f.face, ed};
    const mk = marks.get(f.file);
    if (mk && f.face === 0) {
      // The photo's left eye is the layout's left eye (points 39-50).
      row.eye = [dist(l, mk.eyes[0]), dist(r, mk.eyes[1])];
      if (f.iris) row.iris = [dist(f.iris[0], mk.eyes[0]), dist(f.iris[1], mk.eyes[1])];
      if (mk.mouth) row.mouth = [dist(f.pts[75], mk.mouth[0]), dist(f.pts[81], mk.mouth[1])];
    }
    rows.push(row);
  }
  const pair = (v, ed) => v ? v.map((d) => `${d.toFixed(1)} px (${(d / ed).toFixed(3)})`).join(', ') : '-';
  console.log('\nAgreement with the hand marks (pixels, and share of the eye distance):');
  console.log('face | eye distance | eye-outline centres vs pupils | iris centres vs pupils | mouth corners 75, 81 vs marks');
  for (const r of rows) {
    console.log(`${r.file} ${r.face} | ${r.ed.toFixed(1)} | ${pair(r.eye, r.ed)} | ${pair(r.iris, r.ed)} | ${pair(r.mouth, r.ed)}`);
  }
  return rows;
}

async function drawChecks(opts, labelled, marks) {
  fs.mkdirSync(opts.pngDir, {recursive: true});
  const jobs = labelled.map((f, n) => {
    const side = f.size * 1.7;
    const lines = [];
    const colour = (k) => (k < 19 ? '#ff3030' : k < 39 ? '#ffa000' : k < 63 ? '#20d0ff' : k < 75 ? '#40ff40' : '#ff40ff');
    const groups = [[0, 18, false], [19, 28, true], [29, 38, true], [39, 50, true], [51, 62, true], [63, 74, false], [75, 86, true], [87, 94, true]];
    for (const [a, b, closed] of groups) {
      for (let k = a; k < b + (closed ? 1 : 0); ++k) {
        const p = f.pts[k], q = f.pts[k === b ? a : k + 1];
        lines.push([p[0], p[1], q[0], q[1], colour(k)]);
      }
    }
    const points = f.pts.map((p, k) => [p[0], p[1], String(k), colour(k)]);
    const mk = marks.get(f.file);
    if (mk && f.face === 0) {
      for (const e of [...mk.eyes, ...(mk.mouth || [])]) {
        const c = 0.04 * f.size;
        lines.push([e[0] - c, e[1], e[0] + c, e[1], '#ffffff'], [e[0], e[1] - c, e[0], e[1] + c, '#ffffff']);
      }
    }
    const photo = path.resolve(opts.faces, f.file);
    // The whole face, and close-ups of the eyes and the mouth.
    const [l, r] = eyeCentres(f.pts);
    const eyesSide = 2.2 * dist(l, r);
    const mouth = mean(f.pts.slice(75, 87));
    const mouthSide = 2.2 * dist(f.pts[75], f.pts[81]);
    return [
      {id: `png${n}`, kind: 'draw', photo, x: f.cx - side / 2, y: f.cy - side / 2 + 0.1 * f.size, side, size: 900, lines, points, font: 12},
      {id: `png${n}_eyes`, kind: 'draw', photo, x: (l[0] + r[0] - eyesSide) / 2, y: (l[1] + r[1]) / 2 - eyesSide * 0.4, side: eyesSide,
        size: 900, lines, points, font: 14},
      {id: `png${n}_mouth`, kind: 'draw', photo, x: mouth[0] - mouthSide / 2, y: mouth[1] - mouthSide / 2, side: mouthSide,
        size: 600, lines, points, font: 14},
    ];
  }).flat();
  const pngs = await runMesh({packageDir: opts.packageDir, jobs, refine: false, chromium: opts.chromium});
  labelled.forEach((f, n) => {
    for (const part of ['', '_eyes', '_mouth']) {
      const png = pngs.get(`png${n}${part}`);
      if (!png) continue;
      const name = f.file.replace(/\//g, '_').replace(/\.\w+$/, '') + `_${f.face}${part}.png`;
      fs.writeFileSync(path.join(opts.pngDir, name), png);
    }
  });
  console.log(`check pictures in ${rel(opts.pngDir)}`);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const canonical = canonicalMesh(opts.packageDir);
  const layout = buildLayout(canonical);
  if (opts.canonical) return writeCanonical(opts, layout, canonical);
  if (opts.canonicalMesh) return writeCanonicalMesh(opts, canonical);

  const meshFile = path.join(opts.faces, 'mesh468.txt');
  if (opts.mirror) {
    const lines = readMesh468(meshFile).map((m) => {
      const mesh = mirrorMesh(m.mesh, m.width, layout.mirror);
      const pts = points95(layout.blends, mesh);
      snapContourToOutline(pts, mesh, canonical.triangles);
      return pointsLine(m.file, m.face, pts);
    });
    fs.writeFileSync(opts.mirror, header('The 95 face points of the horizontally mirrored check-set photos.', [
      `Made by: ${commandLine()}`,
      'Format as points95.txt, in the pixels of the mirrored photo (x\' = width - 1 - x): each face is',
      'labelled from its mirrored mesh, so every point keeps its meaning (a mirrored left brow is a',
      'right brow and is labelled as one). FACE keeps the number of the unmirrored face.',
    ]) + lines.join('\n') + '\n');
    console.log(`wrote ${lines.length} mirrored faces to ${rel(opts.mirror)}`);
    return;
  }

  const {faces, labelled, marks, overrides} = await labelFaces(opts, layout, canonical.triangles);
  const cmd = commandLine();
  const about = [
    `Made by: ${cmd}`,
    `with ${opts.packageDir} the unpacked \`npm pack @mediapipe/face_mesh@0.4.1633559619\` (its package/ folder).`,
    `Face mesh: npm @mediapipe/face_mesh 0.4.1633559619 (Apache-2.0), ${opts.refine ? 'refined eyes and lips' : 'plain model'},`,
    'run in headless Chromium on a square crop 2.4 times the check-set face box (else 1.8, else 3.2), scaled to',
    '384 pixels;',
    'a second pass starts from the first pass\'s landmarks. Points are fixed blends of mesh vertices',
    '(tools/labels/layout95.mjs), except that a contour point hidden behind a turned face moves sideways',
    'onto the outer edge of the mesh in its row (the visible outline). Pixel centres lie at whole numbers.',
    'Corrections from tools/labels/overrides.txt: ' +
      (labelled.some((f) => f.applied.length) ? labelled.filter((f) => f.applied.length).map((f) => `${f.file} ${f.face} (${f.applied.map((a) => a.split(':')[0]).join(', ')})`).join('; ') : 'none') + '.',
  ];
  const p95 = labelled.map((f) => pointsLine(f.file, f.face, f.pts));
  fs.writeFileSync(path.join(opts.faces, 'points95.txt'), header('The 95 feature points of the check-set faces (format: tests/support/points95.h).', about) + p95.join('\n') + '\n');
  const m468 = labelled.map((f) => `${f.file} ${f.face} ${f.width} ${f.height} ` + f.mesh.map((v) => `${fmt(v[0])} ${fmt(v[1])} ${fmt(v[2])}`).join(' '));
  fs.writeFileSync(meshFile, header('The 468 face-mesh vertices of the check-set faces, for the shape-model trainer.', [
    ...about,
    '',
    'One face per line: FILE FACE WIDTH HEIGHT x0 y0 z0 ... x467 y467 z467',
    'FILE, FACE and the pixel convention as in points95.txt (tests/support/points95.h); WIDTH, HEIGHT the',
    'photo\'s size. z is depth in the same pixel scale, relative to the face, smaller nearer the camera.',
    'Vertex numbers are the mesh\'s own; its "right" groups lie on the photo\'s left. Mirror partners and',
    'the mirrored labels: `node tools/labels/label.mjs --package DIR --mirror FILE`.',
  ]) + m468.join('\n') + '\n');
  console.log(`labelled ${labelled.length} of ${faces.length} faces`);
  for (const f of labelled) for (const a of f.applied) console.log(`override ${f.file} ${f.face} ${a}`);
  for (const f of labelled) {
    const far = f.snapped.filter(([, d]) => d > 0.02 * f.size);
    if (far.length) console.log(`${f.file} ${f.face}: contour onto the visible outline: ${far.map(([k, d]) => `${k} by ${d.toFixed(1)} px`).join(', ')}`);
  }
  for (const o of overrides) {
    if (!labelled.some((f) => f.file === o.file && f.face === o.face)) console.log(`override for an unlabelled face: ${o.file} ${o.face}`);
  }
  report(labelled, marks);
  await drawChecks(opts, labelled, marks);
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
