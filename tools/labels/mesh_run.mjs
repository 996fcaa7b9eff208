// Runs the face mesh of the npm package @mediapipe/face_mesh in headless Chromium on square crops
// of photos: serves a page, the package and the photos from 127.0.0.1 and collects the landmarks
// the page posts back. Nothing is fetched from anywhere else.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.binarypb': 'application/octet-stream',
  '.jpg': 'image/jpeg', '.png': 'image/png',
};

// jobs: [{id, photo (absolute path or null), x, y, side (crop square in photo pixels), size
// (canvas px), kind: 'mesh' | 'draw', and for drawings lines and points (see page.js)}].
// Returns Map id -> {imageWidth, imageHeight, passes: [landmarks|null, ...]} for a mesh job, with
// landmarks in canvas-normalised units [x, y, z], and id -> PNG bytes for a drawing.
// Another page script (`pageScript`, in place of page.js) may post results of its own form;
// `files` maps further names under /pkg/ to their bytes (a graph of that script's own, say).
export async function runMesh({packageDir, jobs, refine, chromium = 'chromium', timeoutMs = 600000, log = () => {},
                               pageScript = path.join(here, 'page.js'), files = {}}) {
  const photos = [...new Set(jobs.filter((j) => j.photo).map((j) => j.photo))];
  const list = jobs.map((j) => ({...j, image: j.photo ? '/photo/' + photos.indexOf(j.photo) : null, photo: undefined}));
  const results = new Map();
  let finish;
  const done = new Promise((resolve, reject) => { finish = {resolve, reject}; });

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const send = (status, type, body) => { res.writeHead(status, {'Content-Type': type}); res.end(body); };
    if (req.method === 'POST') {
        let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        send(200, 'text/plain', 'ok');
        const msg = JSON.parse(body || '{}');
        if (url.pathname === '/result') {
          results.set(msg.id, msg);
          const outcome = msg.passes ? msg.passes.map((p) => (p ? 'face' : 'none')).join(' ') : 'done';
          log(`mesh: ${msg.id} ${msg.error ? 'error ' + msg.error : outcome}`);
        } else if (url.pathname === '/png') {
          if (msg.error) log(`draw: ${msg.id} error ${msg.error}`);
          else results.set(msg.id, Buffer.from(msg.data.slice(msg.data.indexOf(',') + 1), 'base64'));
        } else if (url.pathname === '/done') {
          if (msg.error) finish.reject(new Error('page: ' + msg.error));
          else finish.resolve();
        }
      });
      return;
    }
    let file = null;
    if (url.pathname === '/' || url.pathname === '/page.html') file = path.join(here, 'page.html');
    else if (url.pathname === '/page_common.js') file = path.join(here, 'page_common.js');
    else if (url.pathname === '/page.js') file = pageScript;
    else if (url.pathname === '/jobs.json') return send(200, types['.json'], JSON.stringify({refine, list}));
    else if (url.pathname.startsWith('/photo/')) file = photos[Number(url.pathname.slice(7))];
    else if (url.pathname.startsWith('/pkg/')) {
      const name = path.basename(url.pathname);
      if (Object.hasOwn(files, name)) return send(200, 'application/octet-stream', files[name]);
      file = path.join(packageDir, name);
    }
    if (!file || !fs.existsSync(file)) return send(404, 'text/plain', 'not found');
    send(200, types[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumelle-labels-'));
  const args = ['--headless', '--no-sandbox', '--disable-gpu', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--user-data-dir=' + profile, '--remote-debugging-port=0', `http://127.0.0.1:${port}/page.html`];
  const browser = spawn(chromium, args, {stdio: ['ignore', 'ignore', 'pipe']});
  let stderr = '';
  browser.stderr.on('data', (c) => { stderr += c; });
  browser.on('exit', (code) => finish.reject(new Error(`chromium exited (${code}) before the page finished:\n${stderr.slice(-2000)}`)));
  const timer = setTimeout(() => finish.reject(new Error('the page did not finish in time')), timeoutMs);
  try {
    await done;
  } finally {
    clearTimeout(timer);
    browser.removeAllListeners('exit');
    const exited = new Promise((resolve) => browser.once('exit', resolve));
    if (browser.exitCode === null) browser.kill('SIGTERM');
    await exited;
    server.close();
    // Chromium's helper processes may still write to the profile for a moment after it exits.
    try {
      fs.rmSync(profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 200});
    } catch (e) {
      log(`could not remove the browser profile ${profile}: ${e.message}`);
    }
  }
  return results;
}
