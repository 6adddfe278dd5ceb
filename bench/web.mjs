#!/usr/bin/env node
// SPDX-License-Identifier: Zlib
// Times the page in chromium against the native programs, in one run and
// with the page already loaded: opening an archive of 10,000 entries until
// its first rows are shown, against `unzelk -l` of it, and packing 1,000
// small files in the page until the archive is ready to download, against
// `zelk` packing them.  Prints the median and range of each, and the ratios.
//   bench/web.mjs [--build-dir build/release] [--page build/web/web] [--runs N] [--quick]
// Needs `npm ci --prefix tests/web` and the release and web presets built.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { launch } = await import(join(repo, 'tests/web/browser.mjs'));
const { run_zelk, write_tree } = await import(join(repo, 'tests/web/fixtures.mjs'));
const { serve } = await import(join(repo, 'tests/web/server.mjs'));

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: join(repo, 'build/release') },
    page: { type: 'string', default: join(repo, 'build/web/web') },
    runs: { type: 'string' },
    quick: { type: 'boolean', default: false },
  },
});
const native = resolve(options['build-dir']);
const runs = Number(options.runs ?? (options.quick ? 5 : 15));
const work = join(repo, 'build/bench/web');
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });

// The workloads: 10,000 entries of a few bytes, and 1,000 files of 1 to 8
// KiB (from a fixed seed), the small files of a game's assets.
const many = {};
for (let i = 0; i < 10000; ++i) many[`f${String(i).padStart(5, '0')}.txt`] = Buffer.from(`file ${i}\n`);
write_tree(join(work, 'many'), many);
run_zelk(native, join(work, 'many'), join(work, 'many.zelk'));
let seed = 20261221;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const small = {};
for (let i = 0; i < 1000; ++i) {
  const bytes = Buffer.alloc(1024 + Math.floor(random() * 7 * 1024));
  for (let at = 0; at < bytes.length; ++at) bytes[at] = Math.floor(random() * 256);
  small[`asset_${String(i).padStart(4, '0')}.dat`] = bytes;
}
write_tree(join(work, 'small'), small);
run_zelk(native, join(work, 'small'), join(work, 'small-reference.zelk'));

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  return { median, low: sorted[0], high: sorted[sorted.length - 1], runs: sorted.length };
}

// hyperfine without a shell, its times in milliseconds.
function hyperfine(name, command, cwd) {
  const json = join(work, `${name}.json`);
  const ran = spawnSync('hyperfine', ['-N', '--warmup', '3', '--runs', String(runs), '--export-json', json, command],
                        { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
  if (ran.status !== 0) throw new Error(`hyperfine failed: ${command}`);
  return summary(JSON.parse(readFileSync(json, 'utf8')).results[0].times.map((seconds) => seconds * 1000));
}

const unzelk_list = hyperfine('unzelk-l', `${join(native, 'unzelk')} -l ${join(work, 'many.zelk')}`, work);
const zelk_pack = hyperfine('zelk', `${join(native, 'zelk')} -q ${join(work, 'small.zelk')}`, join(work, 'small'));

const server = await serve(resolve(options.page), work);
const { browser, close } = await launch();
const page = await browser.newPage();
const cdp = await page.createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'deny' });
await page.goto(`${server.origin}/index.html`);
await page.waitForSelector('body[data-ready="true"]');

// The inputs become Files in the page before any timing, picked as a user
// picks them: Files of the disk, through an input of the benchmark's own.
async function picked(paths) {
  await page.evaluate(() => {
    const input = Object.assign(document.createElement('input'), { type: 'file', multiple: true, id: 'bench-input' });
    document.body.append(input);
  });
  const input = await page.$('#bench-input');
  await input.uploadFile(...paths);
  return page.evaluateHandle(() => {
    const input = document.getElementById('bench-input');
    const files = [...input.files];
    input.remove();
    return files;
  });
}
const archive_files = await picked([join(work, 'many.zelk')]);
const small_files = await picked(readdirSync(join(work, 'small')).map((name) => join(work, 'small', name)));
await page.evaluate((archive, files) => {
  window.bench_archive = archive[0];
  window.bench_files = files;
}, archive_files, small_files);

// Opening: from giving the input its file to the first rows in the
// document (seen by a MutationObserver, as they are put there), and to the
// frame that then shows them.
async function time_open() {
  return page.evaluate(async () => {
    const input = document.getElementById('archive-input');
    const status = document.getElementById('archive-status');
    status.textContent = '';
    const given = new DataTransfer();
    given.items.add(window.bench_archive);
    let in_document = 0;
    const shown = new Promise((done) => {
      const watch = new MutationObserver(() => {
        if (!status.textContent.includes('10000 entries') || !document.querySelector('#rows .row')) return;
        in_document = performance.now() - start;
        watch.disconnect();
        requestAnimationFrame(() => done(performance.now() - start));
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const start = performance.now();
    input.files = given.files;
    input.dispatchEvent(new Event('change'));
    const framed = await shown;
    return [in_document, framed];
  });
}

// Packing: from giving the input the files, through zelk's checks and
// warnings, to the archive's Blob handed to the download.
async function time_pack() {
  return page.evaluate(async () => {
    document.getElementById('pack-clear').click();
    const input = document.getElementById('pack-files');
    const status = document.getElementById('pack-status');
    const given = new DataTransfer();
    for (const file of window.bench_files) given.items.add(file);
    const start = performance.now();
    input.files = given.files;
    input.dispatchEvent(new Event('change'));
    document.getElementById('pack-download').click();
    await new Promise((done) => {
      const look = () => (status.textContent.endsWith('downloaded.') ? done() : requestAnimationFrame(look));
      look();
    });
    return performance.now() - start;
  });
}

// The floor under packing: reading the same Files as the page reads them
// (batches of 100 as one Blob, eight at once), and nothing else.
async function time_read() {
  return page.evaluate(async () => {
    const files = window.bench_files;
    const start = performance.now();
    const batches = [];
    for (let at = 0; at < files.length; at += 100) batches.push(files.slice(at, at + 100));
    let next = 0;
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (next < batches.length) await new Blob(batches[next++]).arrayBuffer();
    }));
    return performance.now() - start;
  });
}

const page_read = [];
const page_open = [];
const page_open_framed = [];
const page_pack = [];
try {
  for (let i = 0; i < 3; ++i) await time_open();
  for (let i = 0; i < runs; ++i) {
    const [in_document, framed] = await time_open();
    page_open.push(in_document);
    page_open_framed.push(framed);
  }
  await page.click('#mode-pack');
  for (let i = 0; i < 3; ++i) await time_pack();
  for (let i = 0; i < runs; ++i) {
    page_pack.push(await time_pack());
    page_read.push(await time_read());
  }
} finally {
  await close();
  await server.close();
}

const rows = [
  ['opening 10,000 entries, to the first rows in the document', summary(page_open), unzelk_list, 'unzelk -l', 5],
  ['the same, to the frame that shows them', summary(page_open_framed), unzelk_list, 'unzelk -l', 5],
  ['packing 1,000 files of 1-8 KiB', summary(page_pack), zelk_pack, 'zelk', 3],
];
const ms = (value) => value.toFixed(1);
const lines = ['| in the page | page, ms: median (range) | native | native, ms: median (range) | ratio of medians | target |',
               '|---|---|---|---|---|---|'];
for (const [what, page_time, native_time, program, target] of rows) {
  const ratio = page_time.median / native_time.median;
  lines.push(`| ${what} | ${ms(page_time.median)} (${ms(page_time.low)}-${ms(page_time.high)}) | \`${program}\` | ` +
             `${ms(native_time.median)} (${ms(native_time.low)}-${ms(native_time.high)}) | ${ratio.toFixed(2)} × | ` +
             `≤ ${target} × ${ratio <= target ? '(met)' : '(missed)'} |`);
}
const read = summary(page_read);
lines.push(`| reading those 1,000 Files alone | ${ms(read.median)} (${ms(read.low)}-${ms(read.high)}) | \`zelk\` | ` +
           `${ms(zelk_pack.median)} | ${(read.median / zelk_pack.median).toFixed(2)} × | the floor under packing |`);
const table = `${lines.join('\n')}\n\n${runs} runs each, after warm-up; the page in headless chromium, the programs by hyperfine -N.\n`;
writeFileSync(join(work, 'table.md'), table);
process.stdout.write(table);
