// A small static server for the page's folder, standing in for the program's
// own page protocol: it sends the page's content security policy as a
// response header with a nonce of its own, as the program does.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { pageDir } from './paths.mjs';

export const API_ORIGIN = 'https://api.velmora.example';
export const NONCE_PLACEHOLDER = '__VELMORA_SCRIPT_NONCE__';

// The policy attached to the embedded page, with the nonce of this response
// added to script-src (which, as in the program, turns off 'unsafe-inline'
// for scripts).
export function contentSecurityPolicy(nonce) {
  const scriptSrc = ["'self'", "'unsafe-inline'"];
  if (nonce) scriptSrc.push(`'nonce-${nonce}'`);
  return [
    "default-src 'self'",
    `script-src ${scriptSrc.join(' ')}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: https:",
    "font-src 'self'",
    "frame-src 'self'",
    `connect-src 'self' ${API_ORIGIN}`,
  ].join('; ');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// The files of the page, by their paths.
const FILES = new Map([
  ['/index.html', 'index.html'],
  ['/app.js', 'app.js'],
  ['/style.css', 'style.css'],
  ['/vendor/qrcode.min.js', path.join('vendor', 'qrcode.min.js')],
  ['/assets/qrcode-group.png', path.join('assets', 'qrcode-group.png')],
]);

export async function startPageServer() {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const pathname = url.pathname === '/' ? '/index.html' : url.pathname;
    const file = FILES.get(pathname);
    if (!file || req.method !== 'GET') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    let body = await readFile(path.join(pageDir, file));
    const headers = { 'Content-Type': TYPES[path.extname(file)], 'Cache-Control': 'no-store' };
    if (pathname === '/index.html') {
      const nonce = randomBytes(16).toString('base64');
      body = body.toString('utf8').replaceAll(NONCE_PLACEHOLDER, nonce);
      headers['Content-Security-Policy'] = contentSecurityPolicy(nonce);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
