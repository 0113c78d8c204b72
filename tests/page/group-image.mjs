// Regenerates src/assets/qrcode-group.png, the picture the activation guide
// shows for joining the user group: a QR code of the group's invitation page,
// 184 x 184 pixels (5-pixel modules inside a white quiet zone):
//   npm run group-image
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { PNG } from 'pngjs';
import { pageDir } from './tests/support/paths.mjs';

export const GROUP_INVITE_URL = 'https://velmora.example/group';
const SIZE = 184;
const MODULE = 5;

const qrcode = createRequire(import.meta.url)('qrcode-generator');
const qr = qrcode(0, 'M');
qr.addData(GROUP_INVITE_URL);
qr.make();
const count = qr.getModuleCount();
const offset = Math.floor((SIZE - count * MODULE) / 2);
if (offset < 0) throw new Error('the code does not fit');

const png = new PNG({ width: SIZE, height: SIZE, colorType: 0, inputColorType: 0, inputHasAlpha: false });
png.data = Buffer.alloc(SIZE * SIZE, 255);
for (let y = 0; y < SIZE; y += 1) {
  for (let x = 0; x < SIZE; x += 1) {
    const r = Math.floor((y - offset) / MODULE);
    const c = Math.floor((x - offset) / MODULE);
    if (r >= 0 && r < count && c >= 0 && c < count && qr.isDark(r, c)) png.data[y * SIZE + x] = 0;
  }
}
const out = path.join(pageDir, 'assets', 'qrcode-group.png');
mkdirSync(path.dirname(out), { recursive: true });
writeFileSync(out, PNG.sync.write(png, { colorType: 0, inputColorType: 0, inputHasAlpha: false }));
console.log(`wrote ${out} (${count} modules)`);
