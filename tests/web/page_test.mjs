// SPDX-License-Identifier: Zlib
// The page in chromium, against archives made by the native zelk and what
// unzelk says of them:
//   node page_test.mjs --page BUILD/web --native NATIVE_BUILD --out DIR [--docs DIR]
// Each case waits for what the page shows, never for a time.  A screenshot
// of each view goes to DIR/screenshots (and, with --docs, the README's).
// Any failure, a missing browser or module included, fails the run.
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { launch } from './browser.mjs';
import { asset_files, awkward_files, make_fixtures, unzelk } from './fixtures.mjs';
import { serve } from './server.mjs';

const { values: options } = parseArgs({
  options: { page: { type: 'string' }, native: { type: 'string' }, out: { type: 'string' }, docs: { type: 'string' } },
});
for (const needed of ['page', 'native', 'out'])
  if (!options[needed]) throw new Error(`--${needed} is needed`);
const page_root = resolve(options.page);
const native = resolve(options.native);
const out = resolve(options.out);
for (const file of ['index.html', 'zelk.js', 'sources.js', 'content.js', 'style.css', 'zelk_web.mjs', 'zelk_web.wasm'])
  if (!existsSync(join(page_root, file))) throw new Error(`${join(page_root, file)} is missing: build the web preset`);
for (const program of ['zelk', 'unzelk'])
  if (!existsSync(join(native, program))) throw new Error(`${join(native, program)} is missing: build the release preset`);

rmSync(out, { recursive: true, force: true });
const fixture_root = join(out, 'fixtures');
const downloads = join(out, 'downloads');
const screenshots = join(out, 'screenshots');
mkdirSync(downloads, { recursive: true });
mkdirSync(screenshots, { recursive: true });
const fixtures = make_fixtures(native, fixture_root);

const failures = [];
let passed = 0;
function check(condition, what, detail = '') {
  if (condition) {
    ++passed;
    return;
  }
  failures.push(`${what}${detail ? `\n    ${detail}` : ''}`);
  console.log(`FAILED: ${what}${detail ? `\n    ${detail}` : ''}`);
}
function check_equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  check(a === e, what, `got      ${a.slice(0, 600)}\n    expected ${e.slice(0, 600)}`);
}

// Bytes as the page shows text: UTF-8, and a byte that starts no UTF-8
// character as \xNN, where a terminal would take the byte itself.
function as_the_page_shows(bytes) {
  const strict = new TextDecoder('utf-8', { fatal: true });
  let shown = '';
  for (let at = 0; at < bytes.length;) {
    const lead = bytes[at];
    const length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
      : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    let character = null;
    try {
      if (length > 0) character = strict.decode(bytes.subarray(at, at + length));
    } catch {}
    if (character === null) {
      shown += `\\x${lead.toString(16).padStart(2, '0')}`;
      at += 1;
    } else {
      shown += character;
      at += length;
    }
  }
  return shown;
}

// unzelk -l's lines as [size, offset, name].
function listing(archive, ...names) {
  const listed = unzelk(native, '-l', archive, ...names);
  if (listed.status !== 0) throw new Error(`unzelk -l failed: ${listed.stderr}`);
  return listed.stdout.trimEnd().split('\n').slice(1, -1)
    .map((line) => /^\s*(\d+)\s+(\d+)  (.*)$/.exec(line).slice(1, 4))
    .map(([size, offset, name]) => [name, size, offset]);
}

const server = await serve(page_root, fixture_root);
const { browser, close } = await launch();
const page = await browser.newPage();
const dialogs = [];
page.on('dialog', async (dialog) => {
  dialogs.push(dialog.message());
  await dialog.dismiss();
});
const page_errors = [];
page.on('pageerror', (error) => page_errors.push(String(error)));
// A refusal by the Content-Security-Policy, a failed load or a script's
// error all end up here.
page.on('console', (message) => {
  if (message.type() === 'error') page_errors.push(`console: ${message.text()}`);
});
const requested = [];
page.on('request', (request) => requested.push(request.url()));

// Downloads land in `downloads` under their guid; each is awaited by the
// browser's own event that it completed.
const cdp = await page.createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
const download_names = new Map();
const finished_downloads = [];
let download_waiters = [];
cdp.on('Browser.downloadWillBegin', (event) => download_names.set(event.guid, event.suggestedFilename));
cdp.on('Browser.downloadProgress', (event) => {
  if (event.state !== 'completed') return;
  finished_downloads.push({ name: download_names.get(event.guid), bytes: readFileSync(join(downloads, event.guid)) });
  for (const wake of download_waiters) wake();
});
// What `action` downloads, `count` files, once each is complete.
async function downloads_of(action, count = 1) {
  const before = finished_downloads.length;
  await action();
  while (finished_downloads.length < before + count) await new Promise((wake) => download_waiters.push(wake));
  download_waiters = [];
  return finished_downloads.slice(before);
}
async function next_download(action) {
  return (await downloads_of(action))[0].bytes;
}

async function load(query = '') {
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForSelector('body[data-ready="true"]');
}

// The status is emptied first, so that a wait for it sees this archive's.
async function open_file(path) {
  await page.$eval('#archive-status', (status) => { status.textContent = ''; });
  const input = await page.$('#archive-input');
  await input.uploadFile(path);
}

async function wait_for_status(fragment) {
  await page.waitForFunction((text) => document.getElementById('archive-status').textContent.includes(text), {}, fragment);
}

// The rows the table shows, as [name, size, offset].
async function table_rows() {
  return page.$$eval('#rows .row', (rows) => rows
    .sort((a, b) => Number(a.dataset.position) - Number(b.dataset.position))
    .map((row) => [...row.querySelectorAll('.name, .size, .offset')].map((cell) => cell.textContent)));
}

async function filter(pattern) {
  await page.$eval('#filter', (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event('input'));
  }, pattern);
}

async function shot(name) {
  await page.screenshot({ path: join(screenshots, `${name}.png`) });
}

try {
  // Dropped on the page, an archive opens.
  await load();
  await page.evaluate(async () => {
    const dropped = new DataTransfer();
    dropped.items.add(new File([await (await fetch('/fixtures/hostile.zelk')).blob()], 'hostile.zelk'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
  });
  await wait_for_status('hostile.zelk: 5 entries');
  check_equal((await table_rows()).map((row) => row[1]), listing(fixtures.hostile).map((row) => row[1]),
              'an archive dropped on the page opens');

  // Opening by the file input: the rows are unzelk -l's.
  await load();
  await open_file(fixtures.assets);
  await wait_for_status('9 entries');
  check_equal(await table_rows(), listing(fixtures.assets), 'the table of an uploaded archive is unzelk -l\'s');
  await shot('table');

  // Sorted by size, largest first, then back by name.
  await page.click('.sort[data-key="size"]');
  await page.click('.sort[data-key="size"]');
  const by_size = listing(fixtures.assets).sort((a, b) => Number(b[1]) - Number(a[1]));
  check_equal((await table_rows()).map((row) => row[1]), by_size.map((row) => row[1]), 'sorting by size, descending');
  await page.click('.sort[data-key="name"]');

  // The filter is unzelk's NAME operand.
  for (const pattern of ['*.png', 'LEVEL1.TXT', '?????.*', '*.txt']) {
    await filter(pattern);
    const expected = listing(fixtures.assets, pattern);
    await page.waitForFunction((count) => document.querySelectorAll('#rows .row').length === count, {}, expected.length);
    check_equal(await table_rows(), expected, `the filter ${pattern} chooses what unzelk -l ${pattern} lists`);
  }
  await filter('*.zip');
  await page.waitForFunction(() => document.getElementById('filter-status').textContent.includes('no entry matches'));
  check((await table_rows()).length === 0, 'a filter that matches nothing shows no row and says so');
  await filter('');

  // The grid decodes the images in sight.
  await page.click('#view-grid');
  await page.waitForFunction(() => document.querySelectorAll('#grid-view .tile.decoded').length === 3);
  check_equal(await page.$$eval('#grid-view .tile .label', (labels) => labels.map((label) => label.textContent)),
              ['grass.bmp', 'sky.png', 'sunset.png'], 'the grid shows the images, each decoded');
  await shot('grid');
  await page.click('#view-table');

  // Keyboard: down to level1.txt, Enter previews it as UTF-8 text.
  const names = listing(fixtures.assets).map((row) => row[0]);
  await page.focus('#rows');
  for (let i = 0; i < names.indexOf('level1.txt'); ++i) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#preview-body .text-preview');
  check_equal(await page.$eval('#preview-body .text-preview', (pre) => pre.textContent),
              asset_files()['Level1.txt'].toString('utf8'), 'Enter previews the current row, UTF-8 text as it is');
  check((await page.$eval('#preview-info', (info) => info.textContent)).includes('UTF-8'), 'the preview says UTF-8');
  await shot('preview');

  // Latin-1 text, the image at its size, the hex view.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('preview-info').textContent.includes('Latin-1'));
  check_equal(await page.$eval('#preview-body .text-preview', (pre) => pre.textContent), 'Café noir\n',
              'text that is not UTF-8 is shown as Latin-1');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#preview-body audio')?.duration > 0);
  check_equal(await page.$eval('#preview-body audio', (audio) => [audio.controls, audio.duration]), [true, 0.1],
              'a sound is previewed in an audio player that reads it whole');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#preview-body img')?.naturalWidth > 0);
  check_equal(await page.$eval('#preview-body img', (img) => [img.naturalWidth, img.naturalHeight]), [120, 80],
              'an image is previewed at its own size');
  await shot('preview-image');
  await page.click('#preview-hex');
  await page.waitForSelector('#preview-body .hex');
  check_equal((await page.$eval('#preview-body .hex', (pre) => pre.textContent)).split('\n')[0],
              '00000000: 8950 4e47 0d0a 1a0a 0000 000d 4948 4452  .PNG........IHDR', 'the hex view\'s first line');

  // The download of an entry is its bytes.
  const downloaded = await next_download(() => page.click('#preview-download'));
  check(downloaded.equals(asset_files()['sunset.png']), 'a downloaded entry is the file that was packed');
  // Two chosen entries come as two downloads, one file at a time.
  await filter('*.txt');
  await page.waitForFunction(() => document.querySelectorAll('#rows .row').length === 2);
  await page.click('#select-all');
  const both = await downloads_of(() => page.click('#download-selected'), 2);
  const by_name = Object.fromEntries(both.map((one) => [one.name, one.bytes]));
  check(by_name['latin1.txt']?.equals(asset_files()['latin1.txt']) && by_name['level1.txt']?.equals(asset_files()['Level1.txt']),
        'the chosen entries download one by one, each under its name', JSON.stringify(Object.keys(by_name)));
  await filter('');


  // A narrow window: nothing runs off its side, and the table still works.
  await page.setViewport({ width: 420, height: 800 });
  await page.click('#preview-close').catch(() => {});
  await page.focus('#rows');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#preview-body .text-preview, #preview-body img, #preview-body audio');
  check(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        'a narrow window scrolls no page sideways', String(await page.evaluate(() => document.documentElement.scrollWidth)));
  await shot('narrow');
  await page.setViewport({ width: 1280, height: 800 });

  // By ?archive=, with Range requests, and from a server without ranges.
  const before_query = server.requests.length;
  await load('?archive=fixtures/assets.zelk');
  await wait_for_status('9 entries');
  check_equal(await table_rows(), listing(fixtures.assets), '?archive= opens the archive by its URL');
  const archive_requests = server.requests.slice(before_query).filter((one) => one.path === '/fixtures/assets.zelk');
  check(archive_requests.length === 2 && archive_requests.every((one) => one.range !== null),
        '?archive= reads the header and the directory by two Range requests', JSON.stringify(archive_requests));
  await page.focus('#rows');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#preview-body img')?.naturalWidth === 120);
  const [, sunset_size, sunset_offset] = listing(fixtures.assets).find((row) => row[0] === 'sunset.png').map(Number);
  check(server.requests.some((one) => one.path === '/fixtures/assets.zelk' &&
                                      one.range === `bytes=${sunset_offset}-${sunset_offset + sunset_size - 1}`),
        'an entry is read by a Range request of its bytes alone');
  await load('?archive=whole/assets.zelk');
  await wait_for_status('9 entries');
  check_equal(await table_rows(), listing(fixtures.assets), '?archive= works from a server that ignores ranges');
  await load(`?archive=${encodeURIComponent('http://localhost:1/assets.zelk')}`);
  await page.waitForFunction(() => !document.getElementById('archive-fault').hidden);
  check((await page.$eval('#fault-message', (m) => m.textContent)).includes('another origin'),
        '?archive= of another origin is refused, and not fetched');

  // A damaged archive shows the reader's fault, and the page goes on.
  await load();
  await open_file(fixtures.damaged);
  await page.waitForFunction(() => !document.getElementById('archive-fault').hidden);
  const tested = unzelk(native, '-t', fixtures.damaged);
  const kind = await page.$eval('#fault-kind', (k) => k.textContent);
  const message = await page.$eval('#fault-message', (m) => m.textContent);
  check(kind === 'truncated' && tested.status === 1 && tested.stderr.includes(message),
        'a damaged archive shows the reader\'s kind and message, as unzelk -t has it', `${kind}: ${message} / ${tested.stderr}`);
  await shot('damaged');
  for (const [expected_kind, path] of fixtures.refused) {
    await page.$eval('#archive-fault', (fault) => { fault.hidden = true; });
    await open_file(path);
    await page.waitForFunction(() => !document.getElementById('archive-fault').hidden);
    const refused = unzelk(native, '-t', path);
    const [shown_kind, shown_message] = await page.$$eval('#fault-kind, #fault-message', (parts) => parts.map((p) => p.textContent));
    check(shown_kind === expected_kind && refused.status === 1 && refused.stderr.includes(`: ${shown_message}\n`),
          `a header the reader refuses shows ${expected_kind}, in unzelk -t's words`, `${shown_kind}: ${shown_message} / ${refused.stderr}`);
  }
  await open_file(fixtures.empty);
  await wait_for_status('empty.zelk: 0 entries');
  check((await table_rows()).length === 0 && unzelk(native, '-t', fixtures.empty).status === 0, 'an empty archive opens with no rows');
  await open_file(fixtures.assets);
  await wait_for_status('9 entries');
  check(await page.$eval('#archive-fault', (f) => f.hidden), 'the page opens the next archive after a damaged one');

  // Hostile names are text; a control character is escaped as unzelk
  // escapes it on a terminal; extraction refuses it with unzelk's reason.
  await open_file(fixtures.hostile);
  await wait_for_status('5 entries');
  const hostile_names = (await table_rows()).map((row) => row[0]);
  check_equal(hostile_names, ['<img src=x onerror=alert(1)>', 'bell\\x07.txt', 'evil.svg', 'evil\\xe2\\x80\\xaetxt.exe', 'plain.txt'],
              'names are shown as text, control characters escaped');
  check((await page.$$('#rows img')).length === 0, 'a name that is markup makes no element');
  if (await page.$eval('#extract-selected', (button) => !button.hidden)) {
    await page.focus('#rows');
    await page.keyboard.press('ArrowDown');
    await page.click('#extract-selected');
    await page.waitForSelector('#take-out-log .fault-line');
    const refused = unzelk(native, '-d', join(out, 'extracted'), fixtures.hostile, 'bell*');
    const reason = /: (it holds a control character);/.exec(refused.stderr)?.[1];
    check(reason !== undefined && (await page.$eval('#take-out-log', (l) => l.textContent))
      .includes(`refusing to extract entry 'bell\\x07.txt': ${reason}; nothing was extracted`),
          'writing to a folder refuses a name unzelk refuses, with its reason, before asking for a folder');
  } else {
    check(false, 'chromium offers showDirectoryPicker, so the page offers writing to a folder');
  }
  await page.focus('#rows');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#preview-body .text-preview');
  check_equal(await page.$eval('#preview-body .text-preview', (pre) => pre.textContent), '<script>alert(2)</script>\n',
              'markup in an entry is shown as text');
  // An SVG is an image only: drawn, its scripts never run.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#preview-body img')?.naturalWidth === 40);
  check(dialogs.length === 0, 'no dialog was opened, by a name, an entry or an SVG\'s scripts', dialogs.join(', '));

  // Writing to a folder, by unzelk's rules.  No test can answer the
  // browser's folder picker, so the page is handed its origin's private
  // folder instead: a directory handle of the same kind, written through
  // the same calls.
  await page.evaluateOnNewDocument(() => {
    window.showDirectoryPicker = async () => {
      const root = await navigator.storage.getDirectory();
      return root.getDirectoryHandle('extracted', { create: true });
    };
  });
  await load();
  const extract_all = async (archive, entries, count, pattern = '') => {
    await open_file(archive);
    await wait_for_status(`${entries} entries`);
    await filter(pattern);
    await page.click('#select-all');
    await page.click('#extract-selected');
    await page.waitForFunction(() => document.getElementById('take-out-log').textContent !== '');
    await page.waitForFunction((wanted) => {
      const lines = [...document.querySelectorAll('#take-out-log div')];
      return lines.some((line) => line.className === 'fault-line') ||
        lines.filter((line) => line.textContent.startsWith('extracting')).length === wanted;
    }, {}, count);
    return page.$$eval('#take-out-log div', (lines) => lines.map((line) => line.textContent));
  };
  const written = () => page.evaluate(async () => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('extracted');
    const files = [];
    for await (const [name, handle] of folder.entries())
      files.push([name, Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()))]);
    return Object.fromEntries(files.sort(([a], [b]) => (a < b ? -1 : 1)));
  });
  const unzelked = join(out, 'unzelked');
  const extracted_by_unzelk = (archive) => {
    rmSync(unzelked, { recursive: true, force: true });
    unzelk(native, '-q', '-d', unzelked, archive);
    return Object.fromEntries(readdirSync(unzelked).map((name) => [name, Array.from(readFileSync(join(unzelked, name)))]));
  };
  await extract_all(fixtures.assets, 9, 9);
  check_equal(await written(), extracted_by_unzelk(fixtures.assets), 'writing to a folder makes the files unzelk -d makes');
  const again = await extract_all(fixtures.assets, 9, 9);
  check(again.length === 1 && again[0].endsWith(': already exists, not overwritten without "replace existing files"; nothing was extracted'),
        'an existing file is not replaced, and then nothing is written', JSON.stringify(again));
  // A name cut inside a character is no UTF-8, which no name in a browser
  // spells: the one refusal beyond unzelk's here.
  const cut = await extract_all(fixtures.awkward, 17, 16);
  check(cut.length === 1 && cut[0].includes("refusing to extract entry 'twenty-seven-bytes-of-name-\\xce': it is not UTF-8"),
        'a name that is not UTF-8 refuses the extraction', JSON.stringify(cut));
  const backslash = await extract_all(fixtures.backslash, 2, 2);
  check(backslash.length === 1 && backslash[0].includes("refusing to extract entry 'a\\x5cb.txt': the browser takes no file of that name") &&
        !('plain.txt' in await written()),
        'a name the browser refuses refuses the extraction before any file is made', JSON.stringify(backslash));
  await page.click('#replace-existing');
  const replaced = await extract_all(fixtures.awkward, 17, 2, 'read*');
  const repeated = unzelk(native, '-o', '-q', '-d', join(out, 'unzelked-awkward'), fixtures.awkward, 'read*').stderr;
  check(replaced.filter((line) => line.startsWith('extracting')).length === 2 &&
        replaced.some((line) => line.includes("entry 'read.me' occurs more than once; only the first was extracted") &&
                                repeated.includes(line.slice(line.indexOf(': ') + 2))),
        'with replacing, a name that repeats comes out once and is named as unzelk names it', `${JSON.stringify(replaced)} / ${repeated}`);
  const read_me = (await written())['read.me'];
  check_equal(read_me, Array.from(readFileSync(join(out, 'unzelked-awkward', 'read.me'))),
              'of a repeated name, the entry unzelk takes comes out');

  // 10,000 entries: open, a few rows in the document, filter.
  await open_file(fixtures.many);
  await wait_for_status('10000 entries');
  const in_document = (await page.$$('#rows .row')).length;
  check(in_document > 0 && in_document < 100, 'of 10,000 rows only those in sight are made', String(in_document));
  await filter('F0999?.TXT');
  await page.waitForFunction(() => document.getElementById('filter-status').textContent.startsWith('10 of 10000'));
  check_equal(await table_rows(), listing(fixtures.many, 'F0999?.TXT'), 'a filter of 10,000 entries is unzelk\'s');
  await filter('');
  await page.focus('#rows');
  await page.keyboard.press('End');
  await page.waitForFunction(() => [...document.querySelectorAll('#rows .row .name')].some((cell) => cell.textContent === 'f09999.txt'));
  const last_rows = await table_rows();
  check(last_rows[last_rows.length - 1][0] === 'f09999.txt' && last_rows.length < 100,
        'End scrolls to the last of 10,000 rows, and makes only those in sight', String(last_rows.length));

  // Packing in the page: zelk's warnings before writing, zelk's bytes.
  await load();
  await page.click('#mode-pack');
  const awkward = { ...awkward_files(), ...asset_files() };
  const paths = Object.keys(awkward).map((name) => join(fixture_root, 'awkward', name));
  await (await page.$('#pack-files')).uploadFile(...paths.reverse());
  await page.waitForFunction((count) => document.querySelectorAll('#pack-rows tr').length === count, {}, paths.length);
  const warned = () => page.$$eval('#pack-warnings li', (items) => items.map((item) => item.textContent));
  const zelk_warned = as_the_page_shows(fixtures.awkward_warnings).trimEnd().split('\n')
    .map((line) => line.replace(/^zelk: /, ''));
  // Files picked one by one come with no folder, nor its subdirectories.
  check_equal(await warned(), zelk_warned.filter((line) => !line.includes('subdirectory passed over')),
              'the page warns of the files what zelk warns of, in its words');
  const packed = await next_download(() => page.click('#pack-download'));
  check(packed.equals(readFileSync(fixtures.awkward)), 'the archive packed in the page is the bytes zelk makes',
        `${packed.length} bytes against ${readFileSync(fixtures.awkward).length}`);
  await page.click('#pack-clear');
  await (await page.$('#pack-folder')).uploadFile(join(fixture_root, 'awkward'));
  await page.waitForFunction((count) => document.querySelectorAll('#pack-rows tr').length === count, {}, paths.length);
  check_equal(await warned(), zelk_warned, 'a folder\'s files are warned of as zelk warns in the folder, subdirectory and all');
  check_equal(await page.$eval('#pack-name', (name) => name.value), 'awkward.zelk', 'a folder names the archive');
  await shot('pack');
  const packed_folder = await next_download(() => page.click('#pack-download'));
  check(packed_folder.equals(readFileSync(fixtures.awkward)), 'a folder packed in the page is the bytes zelk makes of it');
  await page.click('#pack-clear');
  const many = readdirSync(join(fixture_root, 'many')).map((name) => join(fixture_root, 'many', name));
  await (await page.$('#pack-files')).uploadFile(...many);
  await page.waitForFunction(() => document.getElementById('pack-status').textContent.startsWith('10000 files'));
  const packed_many = await next_download(() => page.click('#pack-download'));
  check(packed_many.equals(readFileSync(fixtures.many)), '10,000 files packed in the page are zelk\'s bytes');
  await (await page.$('#pack-files')).uploadFile(fixtures.extra);
  await page.waitForFunction(() => !document.getElementById('pack-refusal').hidden);
  check_equal(await page.$eval('#pack-refusal', (refusal) => refusal.textContent), fixtures.too_many,
              'one file past the limit is refused before writing, as zelk refuses it');
  check(await page.$eval('#pack-download', (button) => button.disabled), 'a refused set cannot be downloaded');
  await page.click('#pack-clear');
  await (await page.$('#pack-files')).uploadFile(fixtures.huge);
  await page.waitForFunction(() => !document.getElementById('pack-refusal').hidden);
  check_equal(await page.$eval('#pack-refusal', (refusal) => refusal.textContent), fixtures.too_large,
              'a file of 4 GiB is refused before writing, as zelk refuses it');

  // Nothing but this origin, and no error in the page.
  const elsewhere = requested.filter((url) => !url.startsWith(`${server.origin}/`) && !url.startsWith('blob:') && !url.startsWith('data:'));
  check_equal(elsewhere, [], 'the page asks nothing of any other origin');
  check_equal(page_errors, [], 'the page threw nothing');
} catch (error) {
  failures.push(`the run stopped: ${error.stack || error}`);
  console.log(`FAILED: the run stopped: ${error.stack || error}`);
  await shot('stopped').catch(() => {});
} finally {
  await close();
  await server.close();
}

if (options.docs && failures.length === 0) {
  mkdirSync(options.docs, { recursive: true });
  for (const [shot_name, doc_name] of [['table', 'table'], ['grid', 'grid'], ['preview-image', 'preview'], ['pack', 'pack']])
    copyFileSync(join(screenshots, `${shot_name}.png`), join(options.docs, `web-${doc_name}.png`));
}
console.log(`${passed} checks passed, ${failures.length} failed; screenshots in ${screenshots}`);
process.exit(failures.length === 0 ? 0 : 1);
