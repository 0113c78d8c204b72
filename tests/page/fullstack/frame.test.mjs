// The frame against the real core: the footer's version label and the
// release notes compiled into the program.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fullstackTest } from './support/world.mjs';
import { repoRoot } from '../tests/support/paths.mjs';

// The program's version as the build declares it.
const VERSION = readFileSync(path.join(repoRoot, 'native', 'CMakeLists.txt'), 'utf8')
  .match(/project\(velmora_tray VERSION ([0-9.]+)/)[1];

// This version's section of CHANGELOG.md.
function releaseNotes(version) {
  const lines = readFileSync(path.join(repoRoot, 'CHANGELOG.md'), 'utf8').split('\n');
  const start = lines.indexOf(`## v${version}`);
  assert.ok(start >= 0, `CHANGELOG.md has a section for v${version}`);
  const rest = lines.slice(start + 1);
  const end = rest.findIndex((l) => l.startsWith('## v'));
  return (end < 0 ? rest : rest.slice(0, end)).join('\n').trim();
}

fullstackTest('the version label shows the program\'s version and its release notes', { clock: true }, async (w) => {
  const label = w.page.locator('#version-info');
  // The page's own markup holds a placeholder until the program answers.
  await w.waitFor(async () => (await label.textContent()) === `v${VERSION}`, 'the version label filled in');

  await label.click();
  await w.page.clock.fastForward(600);
  const notes = await w.waitForDialog();
  assert.deepEqual(
    { type: notes.type, title: notes.title, text: notes.text },
    { type: 'alert', title: `v${VERSION} 更新内容`, text: releaseNotes(VERSION) },
  );
});

fullstackTest('the website link opens through the scope check and the rundll32 stand-in', async (w) => {
  await w.page.click('#visit-site');
  await w.waitFor(async () => (await w.openedUrls()).length === 1, 'the address opened');
  assert.deepEqual(await w.openedUrls(), ['https://velmora.example']);

  // An address outside the scope is refused by the program, not opened.
  const refused = await w.page.evaluate(() => window.__VELMORA__.shell.open('file:///etc/passwd').then(
    () => 'opened', (e) => e));
  assert.equal(refused, 'url not allowed on the configured scope: file:///etc/passwd');
  assert.deepEqual(await w.openedUrls(), ['https://velmora.example']);
});
