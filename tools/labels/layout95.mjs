// Where each of the 95 face points sits on the 468-vertex face mesh. Every point is a fixed blend
// of mesh vertices, worked out once on the canonical mesh, so that a point means the same place
// on every face the mesh is fitted to.
//
// Mesh conventions: the mesh's "right" index groups lie on the photo's left. Canonical vertices
// are [x, y, z] with y up; on the photo plane we use [x, -y] (y down, as in pictures).
import {TEMPLATE95} from './template95.mjs';

// Outlines of the mesh's features, in the order of the 95-point layout, photo's left side. The
// vertex lists follow the keypoint table of npm @tensorflow-models/facemesh 0.0.5 (Copyright 2020
// Google LLC, Apache-2.0; see tools/README.md); the brows keep the part of its eyebrow lists
// between the brow's ends (its 156, 35 and 124 lie beyond the outer end, 193 below the inner one).
const CONTOUR_LEFT = [162, 127, 234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152];
const BROW_LEFT_UPPER = [70, 63, 105, 66, 107];  // outer to inner
const BROW_LEFT_LOWER = [46, 53, 52, 65, 55];    // outer to inner
const EYE_LEFT_UPPER = [33, 246, 161, 160, 159, 158, 157, 173, 133];  // outer to inner corner
const EYE_LEFT_LOWER = [33, 7, 163, 144, 145, 153, 154, 155, 133];
const LIP_OUTER_UPPER = [61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291];  // left to right corner
const LIP_OUTER_LOWER = [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291];
const LIP_INNER_UPPER = [78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308];
const LIP_INNER_LOWER = [78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308];

// Nose points on the photo's left (the right ones are their mirror images): the bridge's side
// at eye level, halfway down and above the wing (63-65), the wing's top and its base beside the
// cheek (66, 67), and the nostril's base beside the columella (68). Each is the mesh vertex
// nearest the fitted template point among the nose's vertices.
const NOSE_LEFT = {63: 193, 64: 188, 65: 198, 66: 49, 67: 64, 68: 97};

// Points on the face's midline: chin, lip centres.
const MIDLINE = {9: 152, 78: 0, 84: 17, 89: 13, 93: 14};

// Mirror partners among the 95 points (photo left, photo right). Brow points 23, 25 (beside the inner end of
// the left brow) and 33, 35 (beside the outer end of the right brow) have none.
export const MIRROR_PAIRS = [
  ...Array.from({length: 9}, (_, k) => [k, 18 - k]),
  [19, 34], [20, 32], [21, 31], [22, 30], [24, 29], [26, 38], [27, 37], [28, 36],
  [39, 57], [40, 56], [41, 55], [42, 54], [43, 53], [44, 52], [45, 51], [46, 62], [47, 61], [48, 60], [49, 59], [50, 58],
  [63, 74], [64, 73], [65, 72], [66, 71], [67, 70], [68, 69],
  [75, 81], [76, 80], [77, 79], [86, 82], [85, 83], [87, 91], [88, 90], [94, 92],
];

const photo = (v) => [v[0], -v[1]];

// A blend is {vertex: weight}; these combine them.
const unit = (i) => ({[i]: 1});
function mix(a, b, t) {
  const out = {};
  for (const [i, w] of Object.entries(a)) out[i] = (out[i] || 0) + w * (1 - t);
  for (const [i, w] of Object.entries(b)) out[i] = (out[i] || 0) + w * t;
  for (const i of Object.keys(out)) if (Math.abs(out[i]) < 1e-12) delete out[i];
  return out;
}
export function blendPoint(blend, vertices) {
  let x = 0, y = 0, z = 0;
  for (const [i, w] of Object.entries(blend)) {
    const v = vertices[i];
    x += w * v[0];
    y += w * v[1];
    z += w * (v[2] ?? 0);
  }
  return [x, y, z];
}

// The similarity transform (least squares) taking points src onto dst: returns p -> q.
export function similarityFit(src, dst) {
  const n = src.length;
  let sx = 0, sy = 0, dx = 0, dy = 0;
  for (let i = 0; i < n; ++i) { sx += src[i][0]; sy += src[i][1]; dx += dst[i][0]; dy += dst[i][1]; }
  sx /= n; sy /= n; dx /= n; dy /= n;
  let a = 0, b = 0, d = 0;
  for (let i = 0; i < n; ++i) {
    const x = src[i][0] - sx, y = src[i][1] - sy, u = dst[i][0] - dx, v = dst[i][1] - dy;
    a += x * u + y * v;
    b += x * v - y * u;
    d += x * x + y * y;
  }
  a /= d;
  b /= d;
  return (p) => [a * (p[0] - sx) - b * (p[1] - sy) + dx, b * (p[0] - sx) + a * (p[1] - sy) + dy];
}

// The vertex that mirrors each vertex across the canonical mesh's midline.
export function mirrorVertices(vertices) {
  return vertices.map(([x, y, z]) => {
    let best = -1, bestD = Infinity;
    vertices.forEach((v, j) => {
      const d = (v[0] + x) ** 2 + (v[1] - y) ** 2 + (v[2] - z) ** 2;
      if (d < bestD) { bestD = d; best = j; }
    });
    return best;
  });
}

// The point of a polyline (blends) whose projection on the axis a->b falls at fraction t.
function atAxisFraction(nodes, pts, a, b, t) {
  const ax = b[0] - a[0], ay = b[1] - a[1], len2 = ax * ax + ay * ay;
  const frac = (p) => ((p[0] - a[0]) * ax + (p[1] - a[1]) * ay) / len2;
  for (let s = 0; s + 1 < nodes.length; ++s) {
    const f0 = frac(pts[s]), f1 = frac(pts[s + 1]);
    if ((t - f0) * (t - f1) <= 0 && f0 !== f1) return mix(nodes[s], nodes[s + 1], (t - f0) / (f1 - f0));
  }
  return t < 0.5 ? nodes[0] : nodes[nodes.length - 1];
}

// The point of a polyline (blends) nearest p.
function nearestOnPolyline(nodes, pts, p) {
  let best = null, bestD = Infinity;
  for (let s = 0; s + 1 < nodes.length; ++s) {
    const [x0, y0] = pts[s], [x1, y1] = pts[s + 1];
    const dx = x1 - x0, dy = y1 - y0;
    const t = Math.max(0, Math.min(1, ((p[0] - x0) * dx + (p[1] - y0) * dy) / (dx * dx + dy * dy)));
    const d = (x0 + t * dx - p[0]) ** 2 + (y0 + t * dy - p[1]) ** 2;
    if (d < bestD) { bestD = d; best = mix(nodes[s], nodes[s + 1], t); }
  }
  return best;
}

// Builds the 95 blends from the canonical mesh. Returns {blends, mirror (vertex table)}.
export function buildLayout(canonical) {
  const V = canonical.vertices.map(photo);
  const mirror = mirrorVertices(canonical.vertices);
  const T = TEMPLATE95;
  const blends = new Array(95).fill(null);
  const at = (blend) => blendPoint(blend, V);

  // Fixed corners and midline points.
  Object.assign(blends, {39: unit(33), 45: unit(133), 75: unit(61), 87: unit(78)});
  for (const [k, v] of Object.entries({...NOSE_LEFT, ...MIDLINE})) blends[k] = unit(v);
  blends[19] = mix(unit(70), unit(46), 0.5);   // outer end of the brow
  blends[24] = mix(unit(107), unit(55), 0.5);  // inner end

  // The template placed on the canonical face by the eye corners, mouth corners and chin.
  const anchors = [[39, 33], [45, 133], [57, 263], [51, 362], [75, 61], [81, 291], [9, 152]];
  const toMesh = similarityFit(anchors.map(([k]) => T[k]), anchors.map(([, v]) => V[v]));

  // Outline points at the template's fraction along their group's axis.
  const along = (ks, outline, from, to, first, last) => {
    const nodes = [first, ...outline.slice(1, -1).map(unit), last];
    const pts = nodes.map(at);
    for (const k of ks) {
      const a = T[from], b = T[to];
      const t = ((T[k][0] - a[0]) * (b[0] - a[0]) + (T[k][1] - a[1]) * (b[1] - a[1])) /
                ((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2);
      blends[k] = atAxisFraction(nodes, pts, at(blends[from]), at(blends[to]), t);
    }
  };
  along([20, 21, 22, 23], [null, ...BROW_LEFT_UPPER, null], 19, 24, blends[19], blends[24]);
  along([25, 26, 27, 28], [null, ...BROW_LEFT_LOWER, null], 19, 24, blends[19], blends[24]);
  along([40, 41, 42, 43, 44], EYE_LEFT_UPPER, 39, 45, blends[39], blends[45]);
  along([46, 47, 48, 49, 50], EYE_LEFT_LOWER, 39, 45, blends[39], blends[45]);
  blends[81] = unit(291);
  blends[91] = unit(308);
  along([76, 77], LIP_OUTER_UPPER, 75, 81, blends[75], blends[81]);
  along([85, 86], LIP_OUTER_LOWER, 75, 81, blends[75], blends[81]);
  along([88], LIP_INNER_UPPER, 87, 91, blends[87], blends[91]);
  along([94], LIP_INNER_LOWER, 87, 91, blends[87], blends[91]);

  // The right brow's own points beside its outer end (no partners on the left).
  const browRightUpper = [...BROW_LEFT_UPPER].reverse().map((v) => mirror[v]);  // inner to outer
  const browRightLower = [...BROW_LEFT_LOWER].reverse().map((v) => mirror[v]);
  const mirrorBlend = (blend) => Object.fromEntries(Object.entries(blend).map(([i, w]) => [mirror[i], w]));
  blends[29] = mirrorBlend(blends[24]);
  blends[34] = mirrorBlend(blends[19]);
  along([33], [null, ...browRightUpper, null], 29, 34, blends[29], blends[34]);
  along([35], [null, ...browRightLower, null], 29, 34, blends[29], blends[34]);

  // Face contour: the template point's nearest place on the mesh's outline.
  {
    const nodes = CONTOUR_LEFT.map(unit);
    const pts = nodes.map(at);
    for (let k = 0; k < 9; ++k) blends[k] = nearestOnPolyline(nodes, pts, toMesh(T[k]));
  }

  // The right side mirrors the left.
  for (const [l, r] of MIRROR_PAIRS) {
    if (!blends[r]) blends[r] = mirrorBlend(blends[l]);
  }
  const missing = blends.map((b, k) => (b ? -1 : k)).filter((k) => k >= 0);
  if (missing.length) throw new Error('layout leaves points ' + missing.join(' ') + ' undefined');
  return {blends, mirror};
}

// The 95 points of a fitted mesh (vertices in photo pixels, [x, y, z]).
export function points95(blends, vertices) {
  return blends.map((b) => blendPoint(b, vertices));
}

// On a turned face the far side's contour vertices lie behind the cheek or the nose. The side
// points of the contour (0-6 on the photo's left, 12-18 on its right) move across the face,
// parallel to the line between the eyes, to the outer edge of the projected mesh, which is the
// face's visible outline there; on a frontal face they already lie on it. Points near the chin
// (7-11), where the outline runs across the face, stay. Returns the moved points' numbers and
// distances.
export function snapContourToOutline(pts, vertices, triangles) {
  const centre = (a, b) => {
    let x = 0, y = 0;
    for (let k = a; k <= b; ++k) { x += pts[k][0]; y += pts[k][1]; }
    return [x / (b - a + 1), y / (b - a + 1)];
  };
  const [l, r] = [centre(39, 50), centre(51, 62)];
  const len = Math.hypot(r[0] - l[0], r[1] - l[1]);
  const [c, s] = [(r[0] - l[0]) / len, (r[1] - l[1]) / len];
  // Face frame: u along the eyes' line, v across it.
  const toFace = (p) => [c * p[0] + s * p[1], -s * p[0] + c * p[1]];
  const fromFace = (u, v) => [c * u - s * v, s * u + c * v];
  const V = vertices.map(toFace);
  const moved = [];
  for (const k of [0, 1, 2, 3, 4, 5, 6, 12, 13, 14, 15, 16, 17, 18]) {
    const left = k < 9;
    const [u0, v] = toFace(pts[k]);
    let edge = null;
    for (const t of triangles) {
      for (let e = 0; e < 3; ++e) {
        const a = V[t[e]], b = V[t[(e + 1) % 3]];
        if ((a[1] - v) * (b[1] - v) > 0 || a[1] === b[1]) continue;
        const u = a[0] + (b[0] - a[0]) * (v - a[1]) / (b[1] - a[1]);
        if (edge === null || (left ? u < edge : u > edge)) edge = u;
      }
    }
    if (edge !== null && (left ? edge < u0 : edge > u0)) {
      moved.push([k, Math.abs(edge - u0)]);
      pts[k] = [...fromFace(edge, v), pts[k][2]];
    }
  }
  return moved;
}
