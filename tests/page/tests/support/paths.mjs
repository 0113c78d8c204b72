// Folders the page tests work with.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageTestsDir = path.resolve(here, '..', '..');
export const repoRoot = path.resolve(pageTestsDir, '..', '..');
export const pageDir = path.join(repoRoot, 'src');
export const vendoredQrcode = path.join(pageDir, 'vendor', 'qrcode.min.js');
export const qrcodePackageDir = path.join(pageTestsDir, 'node_modules', 'qrcode-generator');

// Where tests leave files for people to look at (screenshots).
export const testOutputDir = process.env.VELMORA_TEST_OUTPUT
  ? path.resolve(process.env.VELMORA_TEST_OUTPUT)
  : path.join(repoRoot, 'build', 'test-output');
