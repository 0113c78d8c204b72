// The hooks every page test file shares: one browser and page server for the
// file, and the test's page, checked and closed after each test.
import { before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startEnvironment } from './session.mjs';

// Registers the file's hooks. Returns
//   open(options): opens the page (the options of openPage) as the test's page;
//   env: the file's environment, for a page a test opens and closes itself;
//   allowConsoleErrors(...patterns): console errors the running test expects.
// After each test the test's page, unless the test closed it itself, must
// have logged no console errors (checks.consoleErrors) and met no policy
// violation (checks.violations); it is closed either way.
export function pageTests({ consoleErrors = true, violations = true } = {}) {
  let env;
  let current = null;
  let allowed = [];
  before(async () => { env = await startEnvironment(); });
  after(async () => { await env.close(); });
  afterEach(async () => {
    const session = current;
    const expected = allowed;
    current = null;
    allowed = [];
    if (!session || session.page.isClosed()) return;
    try {
      if (consoleErrors) {
        const unexpected = session.consoleErrors.filter((e) => !expected.some((re) => re.test(e)));
        assert.deepEqual(unexpected, [], 'console errors');
      }
      if (violations) assert.deepEqual(await session.violations(), [], 'policy violations');
    } finally {
      await session.close();
    }
  });

  const open = async (options) => {
    current = await env.open(options);
    return current;
  };
  return {
    open,
    get env() { return env; },
    allowConsoleErrors: (...patterns) => { allowed.push(...patterns); },
  };
}
