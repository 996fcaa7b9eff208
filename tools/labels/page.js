// Runs the face mesh on each crop the driver lists and posts the landmarks back. Served by
// label.mjs from 127.0.0.1 only; every file the page loads comes from that server. post() and
// loadImage() come from page_common.js.
'use strict';

// Draws a check picture: the crop (x, y, side) of the photo (or white) scaled to `size`, with
// lines [x0, y0, x1, y1, colour] and numbered points [x, y, text, colour] in photo pixels.
async function draw(job) {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = job.size;
    canvas.height = job.size;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, job.size, job.size);
    const k = job.size / job.side;
    const at = (x, y) => [(x - job.x) * k, (y - job.y) * k];
    if (job.image) {
      const img = await loadImage(job.image);
      ctx.imageSmoothingQuality = 'high';
      ctx.setTransform(k, 0, 0, k, -job.x * k, -job.y * k);
      ctx.drawImage(img, 0, 0);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
    }
    ctx.lineWidth = 1;
    for (const [x0, y0, x1, y1, colour] of job.lines || []) {
      ctx.strokeStyle = colour;
      ctx.beginPath();
      ctx.moveTo(...at(x0, y0));
      ctx.lineTo(...at(x1, y1));
      ctx.stroke();
    }
    ctx.font = (job.font || 11) + 'px sans-serif';
    for (const [x, y, text, colour] of job.points || []) {
      const [px, py] = at(x, y);
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.arc(px, py, 2.2, 0, 2 * Math.PI);
      ctx.fill();
      if (text !== '') {
        ctx.lineWidth = 3;
        ctx.strokeStyle = 'rgba(255,255,255,0.8)';
        ctx.strokeText(text, px + 3, py - 3);
        ctx.fillText(text, px + 3, py - 3);
        ctx.lineWidth = 1;
      }
    }
    await post('/png', {id: job.id, data: canvas.toDataURL('image/png')});
  } catch (e) {
    await post('/png', {id: job.id, error: String(e)});
  }
}

async function main() {
  const jobs = await (await fetch('/jobs.json')).json();
  const needMesh = jobs.list.some((j) => j.kind !== 'draw');
  const mesh = needMesh ? new FaceMesh({locateFile: (file) => '/pkg/' + file}) : null;
  if (mesh) mesh.setOptions({maxNumFaces: 1, refineLandmarks: jobs.refine, selfieMode: false,
                   minDetectionConfidence: 0.3, minTrackingConfidence: 0.3});
  let pending = null;
  if (mesh) {
    mesh.onResults((results) => {
      if (pending) pending(results);
    });
    await mesh.initialize();
  }
  const canvas = document.getElementById('crop');
  const ctx = canvas.getContext('2d');
  for (const job of jobs.list) {
    if (job.kind === 'draw') {
      await draw(job);
      continue;
    }
    try {
      const img = await loadImage(job.image);
      canvas.width = job.size;
      canvas.height = job.size;
      ctx.fillStyle = '#808080';
      ctx.fillRect(0, 0, job.size, job.size);
      // The crop square (x, y, side) of the photo fills the canvas.
      const k = job.size / job.side;
      ctx.setTransform(k, 0, 0, k, -job.x * k, -job.y * k);
      ctx.drawImage(img, 0, 0);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      // A first pass finds the face with the detector; the second starts from the first pass's
      // landmarks, which frame and turn the face more closely.
      mesh.reset();
      const passes = [];
      for (let pass = 0; pass < 2; ++pass) {
        const results = await new Promise((resolve) => {
          pending = resolve;
          mesh.send({image: canvas});
        });
        const faces = results.multiFaceLandmarks || [];
        passes.push(faces.length ? faces[0].map((p) => [p.x, p.y, p.z]) : null);
      }
      await post('/result', {id: job.id, imageWidth: img.naturalWidth, imageHeight: img.naturalHeight, passes});
    } catch (e) {
      await post('/result', {id: job.id, error: String(e)});
    }
  }
  await post('/done', {});
}

main().catch((e) => post('/done', {error: String(e && e.stack || e)}));
