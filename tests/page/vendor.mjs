// Regenerates src/vendor/qrcode.min.js from the qrcode-generator package:
//   npm run vendor
// The page loads it as a classic script, which defines the global `qrcode`.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { minify } from 'terser';
import { qrcodePackageDir, vendoredQrcode } from './tests/support/paths.mjs';

const source = readFileSync(path.join(qrcodePackageDir, 'dist', 'qrcode.js'), 'utf8');
const { version } = JSON.parse(readFileSync(path.join(qrcodePackageDir, 'package.json'), 'utf8'));

const out = await minify(source, {
  compress: true,
  mangle: true,
  format: {
    preamble: `/*! qrcode-generator ${version} | (c) 2009 Kazuhiko Arase | MIT License | https://github.com/kazuhikoarase/qrcode-generator */`,
    comments: false,
  },
});
writeFileSync(vendoredQrcode, out.code + '\n');
console.log(`wrote ${vendoredQrcode} (qrcode-generator ${version}, ${out.code.length} bytes)`);
