// A returning start: the shell decodes the sheet the pet showed last while
// the web process starts. The sheet the page asks for is still the one the
// configuration names, the shell keeps the new one for the start after, and
// what waits for the first frame (the tray) still comes, starting no
// auxiliary web process.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { RESTING_PET_CONFIG, sleep, startApp, startDisplay, waitFor } from './harness.mjs';

const withAvatar = (id) => `${RESTING_PET_CONFIG}avatar:\n  active_id: ${id}\n`;

describe('returning start', () => {
  it('shows the avatar the configuration names now, and keeps its sheet for the next start', async () => {
    const screen = await startDisplay();
    const home = mkdtempSync(join(tmpdir(), 'mirevan-e2e-'));
    const remembered = join(home, 'app.mirevan.pet', 'pet-sheet-shown');
    let app = null;
    try {
      app = await startApp(screen, { dataDir: home, config: withAvatar('tiru') });
      await waitFor(() => readFileSync(remembered, 'utf8').endsWith('/Tiru/spritesheet.webp'), { what: "Tiru's sheet kept" });
      await app.stop('SIGKILL');

      // The configuration changed while the pet was not running.
      app = await startApp(screen, { dataDir: home, config: withAvatar('zekko') });
      await waitFor(() => app.eval('main', "return document.body.classList.contains('is-pal-ready')"), { what: 'the pet to be ready' });
      const sheet = await app.eval('main', 'return getComputedStyle(document.getElementById("pal-sprite") ?? document.body).backgroundImage');
      assert.match(sheet, /Zekko\/spritesheet\.webp/);
      await waitFor(() => readFileSync(remembered, 'utf8').endsWith('/Zekko/spritesheet.webp'), { what: "Zekko's sheet kept" });
      // Built after the first frame.
      assert.ok(Object.keys(await app.tray()).length > 0);
      // The tray's set-up shows its menu once, unmapped: that starts no
      // auxiliary web process, which a menu the user opens would.
      const webProcesses = () => app.processes().filter((name) => name.startsWith('WebKitWebProces')).length;
      for (let reading = 0; reading < 30; reading += 1) {
        assert.equal(webProcesses(), 1, `reading ${reading}: the pet's web process alone`);
        await sleep(100);
      }
    } finally {
      await app?.stop('SIGKILL');
      rmSync(home, { recursive: true, force: true });
      await screen.stop();
    }
  });
});
