// The feedback dialog against the real core: a ticket from the simulation
// with the diagnostics archive, the key masked; the telemetry switch.
import assert from 'node:assert/strict';
import { fullstackTest } from './support/world.mjs';

const API_KEY = 'sk-abcdefgh-1234-wxyz';

async function openFeedback(page) {
  await page.click('#open-feedback-top');
  await page.locator('#fb-step-input').waitFor();
}

fullstackTest('the feedback dialog submits a ticket with the diagnostics archive, the key masked', {
  prepare: (w) => w.reg('add', 'HKCU\\SOFTWARE\\Policies\\Claude', '/v', 'inferenceGatewayApiKey', '/t', 'REG_SZ',
    '/d', API_KEY, '/f'),
}, async (w) => {
  const { page } = w;
  await openFeedback(page);
  await page.fill('#fb-desc', '  装完打开一直白屏  ');
  await page.click('#fb-submit');
  await page.locator('#fb-step-done').waitFor();
  const ticket = await page.locator('#fb-ticket-id').textContent();

  const uploads = await w.simFeedback();
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].ticket_id, ticket);
  const part = (name) => uploads[0].parts.find((p) => p.name === name);
  assert.equal(part('description').content, '装完打开一直白屏');
  assert.equal(part('api_key_tail').content, 'sk-abcde...wxyz');
  assert.equal(part('tray_version').content, '0.2.26');
  assert.equal(part('user_id'), undefined, 'nobody is signed in');
  const archive = part('file');
  assert.equal(archive.filename, 'diag.zip');
  const config = archive.entries['config.txt'];
  assert.ok(config.includes('inferenceGatewayApiKey    REG_SZ    sk-abcde...wxyz\n'), config);
  const sent = Buffer.from(archive.content_base64, 'base64').toString('latin1');
  assert.equal(sent.includes(API_KEY), false, 'the key is not in the archive');
  assert.match(archive.entries['system.txt'], /^tray_version: 0\.2\.26\ninstall_id: [0-9a-f-]{36}\n/);
});

fullstackTest('the telemetry switch changes the registry value', async (w) => {
  const { page } = w;
  const telemetry = () => w.registryValue('HKCU\\SOFTWARE\\Velmora', 'TelemetryEnabled');
  await openFeedback(page);
  const toggle = page.locator('#fb-telemetry-toggle');
  assert.equal(await toggle.isChecked(), true, 'on while the value is absent');
  assert.equal(await telemetry(), null);

  await toggle.uncheck();
  await w.waitFor(async () => (await telemetry())?.data === 0, 'TelemetryEnabled 0');
  assert.equal((await telemetry()).type, 'REG_DWORD');

  // Read back when the dialog opens again.
  await page.click('#fb-cancel');
  await openFeedback(page);
  await w.waitFor(async () => !(await toggle.isChecked()), 'the switch off');
  await toggle.check();
  await w.waitFor(async () => (await telemetry())?.data === 1, 'TelemetryEnabled 1');
});
