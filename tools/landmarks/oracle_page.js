// Runs the package's face-mesh network, through a graph of oracle.mjs's making, on each
// 192 x 192 crop the driver lists, and posts the network's raw outputs back: the mesh tensor, the
// face-flag logit, and how far the input tensor the graph built lies from the crop's bytes / 255.
// Served by oracle.mjs from 127.0.0.1 only; post() and loadImage() come from the labelling tool's
// page_common.js.
'use strict';

// A float list from the runtime: an array, or a vector with size() and get().
function toArray(list) {
  if (!list) return null;
  if (typeof list.size === 'function') {
    const out = [];
    for (let i = 0; i < list.size(); ++i) out.push(list.get(i));
    if (typeof list.delete === 'function') list.delete();
    return out;
  }
  return Array.from(list);
}

async function main() {
  const jobs = await (await fetch('/jobs.json')).json();
  const mesh = new FaceMesh({
    locateFile: (file) => '/pkg/' + file,
    graph: {url: 'network_graph.binarypb'},
    listeners: [{
      wants: ['mesh_floats', 'flag_floats', 'input_floats'],
      outs: {
        mesh: {type: 'float_list', stream: 'mesh_floats'},
        flag: {type: 'float_list', stream: 'flag_floats'},
        input: {type: 'float_list', stream: 'input_floats'},
      },
    }],
    options: {},
  });
  let pending = null;
  mesh.onResults((results) => {
    if (pending) pending({mesh: toArray(results.mesh), flag: toArray(results.flag), input: toArray(results.input)});
  });
  await mesh.initialize();
  const canvas = document.getElementById('crop');
  const ctx = canvas.getContext('2d', {willReadFrequently: true});
  for (const job of jobs.list) {
    try {
      const img = await loadImage(job.image);
      if (img.naturalWidth !== job.size || img.naturalHeight !== job.size) throw new Error('the crop is not ' + job.size + ' pixels square');
      canvas.width = job.size;
      canvas.height = job.size;
      ctx.drawImage(img, 0, 0);
      const rgba = ctx.getImageData(0, 0, job.size, job.size).data;
      const out = await new Promise((resolve) => {
        pending = resolve;
        mesh.send({image: canvas});
      });
      if (!out.mesh || !out.flag || !out.input) throw new Error('the graph gave no output');
      let inputError = 0;
      for (let i = 0, p = 0; p < rgba.length; p += 4)
        for (let c = 0; c < 3; ++c, ++i) inputError = Math.max(inputError, Math.abs(out.input[i] - rgba[p + c] / 255));
      await post('/result', {id: job.id, mesh: out.mesh, flag: out.flag, input: out.input, inputError});
    } catch (e) {
      await post('/result', {id: job.id, error: String(e)});
    }
  }
  await post('/done', {});
}

main().catch((e) => post('/done', {error: String(e && e.stack || e)}));
