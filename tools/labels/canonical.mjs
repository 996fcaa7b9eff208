// Reads the canonical face mesh (468 vertices, in centimetres, y up) out of the face-mesh
// package's packed asset bundle.
import fs from 'node:fs';
import path from 'node:path';

function readVarint(buf, pos) {
  let value = 0n;
  let shift = 0n;
  for (;;) {
    if (pos >= buf.length) throw new Error('truncated varint');
    const b = buf[pos++];
    value |= BigInt(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
    shift += 7n;
  }
  return [value, pos];
}

// Splits a protobuf message into its fields: [{field, wire, value (number|Buffer)}].
function fields(buf) {
  const out = [];
  let pos = 0;
  while (pos < buf.length) {
    let key;
    [key, pos] = readVarint(buf, pos);
    const field = Number(key >> 3n);
    const wire = Number(key & 7n);
    if (wire === 0) {
      let v;
      [v, pos] = readVarint(buf, pos);
      out.push({field, wire, value: Number(v)});
    } else if (wire === 2) {
      let len;
      [len, pos] = readVarint(buf, pos);
      const end = pos + Number(len);
      if (end > buf.length) throw new Error('truncated field');
      out.push({field, wire, value: buf.subarray(pos, end)});
      pos = end;
    } else if (wire === 5) {
      out.push({field, wire, value: buf.readFloatLE(pos)});
      pos += 4;
    } else if (wire === 1) {
      out.push({field, wire, value: buf.readDoubleLE(pos)});
      pos += 8;
    } else {
      throw new Error('unknown wire type ' + wire);
    }
  }
  return out;
}

// The bundle's table of contents lives in the loader script beside it.
function bundleEntry(packageDir, name) {
  const loader = fs.readFileSync(path.join(packageDir, 'face_mesh_solution_packed_assets_loader.js'), 'utf8');
  const m = loader.match(/loadPackage\((\{"files".*?\})\);/s);
  if (!m) throw new Error('no file table in the asset loader');
  const entry = JSON.parse(m[1]).files.find((f) => f.filename.endsWith('/' + name));
  if (!entry) throw new Error('no ' + name + ' in the asset bundle');
  const data = fs.readFileSync(path.join(packageDir, 'face_mesh_solution_packed_assets.data'));
  return data.subarray(entry.start, entry.end);
}

// The geometry metadata holds the canonical mesh (field 1): vertex type, primitive type, a vertex
// buffer of x, y, z, u, v per vertex (field 3, packed floats) and a triangle index buffer
// (field 4, packed varints). Returns {vertices: [[x, y, z]...], triangles: [[a, b, c]...]}.
export function canonicalMesh(packageDir) {
  const meta = fields(bundleEntry(packageDir, 'geometry_pipeline_metadata_landmarks.binarypb'));
  const meshField = meta.find((f) => f.field === 1 && f.wire === 2);
  if (!meshField) throw new Error('no canonical mesh in the geometry metadata');
  const floats = [];
  const indices = [];
  for (const f of fields(meshField.value)) {
    if (f.field === 3 && f.wire === 2) {
      for (let p = 0; p + 4 <= f.value.length; p += 4) floats.push(f.value.readFloatLE(p));
    } else if (f.field === 3 && f.wire === 5) {
      floats.push(f.value);
    } else if (f.field === 4 && f.wire === 2) {
      let pos = 0;
      while (pos < f.value.length) {
        let v;
        [v, pos] = readVarint(f.value, pos);
        indices.push(Number(v));
      }
    } else if (f.field === 4 && f.wire === 0) {
      indices.push(f.value);
    }
  }
  if (floats.length !== 468 * 5) throw new Error(`canonical mesh has ${floats.length / 5} vertices, expected 468`);
  const vertices = [];
  for (let i = 0; i < 468; ++i) vertices.push([floats[5 * i], floats[5 * i + 1], floats[5 * i + 2]]);
  const triangles = [];
  for (let i = 0; i + 2 < indices.length; i += 3) triangles.push(indices.slice(i, i + 3));
  return {vertices, triangles};
}
