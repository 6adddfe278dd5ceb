// SPDX-License-Identifier: Zlib
// Debian's chromium, driven by puppeteer-core, which downloads no browser:
// headless, in a profile of its own that the run removes, with nothing that
// reaches the network by itself.
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

// The chromium that PATH finds, as a shell would.
function chromium_on_path() {
  for (const folder of (process.env.PATH ?? '').split(delimiter).filter(Boolean)) {
    const candidate = join(folder, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error('no chromium on PATH (apt-get install chromium)');
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'zelk-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium_on_path(), headless: true, args,
                                           defaultViewport: { width: 1280, height: 800 } });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}
