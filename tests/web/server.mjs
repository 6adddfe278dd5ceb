// SPDX-License-Identifier: Zlib
// A static server for the page's tests and benchmark, on 127.0.0.1 alone:
// the page's folder at /, a folder of archives at /fixtures/ (with Range
// requests, as the page prefers) and the same at /whole/ (without: every
// request gets the whole file, as from a server that ignores ranges).  It
// keeps every request, for the tests to check what the page asked for.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

function inside(root, path) {
  const full = normalize(join(root, decodeURIComponent(path)));
  return full === root || full.startsWith(root + sep) ? full : null;
}

export async function serve(page_root, fixture_root) {
  const requests = [];
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    requests.push({ method: request.method, path: url.pathname, range: request.headers.range ?? null });
    let root = page_root;
    let path = url.pathname;
    let ranges = false;
    for (const [prefix, takes_ranges] of [['/fixtures/', true], ['/whole/', false]])
      if (path.startsWith(prefix)) {
        root = fixture_root;
        path = path.slice(prefix.length - 1);
        ranges = takes_ranges;
      }
    if (path.endsWith('/')) path += 'index.html';
    const file = inside(root, path);
    let size;
    try {
      size = file && statSync(file).isFile() ? statSync(file).size : null;
    } catch {
      size = null;
    }
    if (size === null) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    const headers = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    const asked = ranges ? /^bytes=(\d+)-(\d*)$/.exec(request.headers.range ?? '') : null;
    if (ranges) headers['Accept-Ranges'] = 'bytes';
    if (asked) {
      const start = Number(asked[1]);
      const end = Math.min(asked[2] === '' ? size - 1 : Number(asked[2]), size - 1);
      if (start >= size || end < start) {
        response.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}` }).end();
        return;
      }
      response.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
      createReadStream(file, { start, end }).pipe(response);
      return;
    }
    response.writeHead(200, { ...headers, 'Content-Length': size });
    if (request.method === 'HEAD') response.end();
    else createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((done) => server.close(done)) };
}
