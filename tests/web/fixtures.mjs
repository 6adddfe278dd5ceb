// SPDX-License-Identifier: Zlib
// The trees and archives that the page's tests and benchmark work on, made
// by the native zelk: small images the browser decodes (made here, byte by
// byte, so that nothing is fetched), text in UTF-8 and in Latin-1, a sound,
// binary bytes, names zelk warns of, a hostile archive and one of 10,000
// entries.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, truncateSync, copyFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const crc_table = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crc_table[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function be32(value) {
  const out = Buffer.alloc(4);
  out.writeUInt32BE(value >>> 0);
  return out;
}

// An RGB PNG of `width` × `height` whose pixels `colour(x, y)` gives.
export function png(width, height, colour) {
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    return Buffer.concat([be32(data.length), typed, be32(crc32(typed))]);
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) raw.set(colour(x, y), y * (width * 3 + 1) + 1 + x * 3);
  const header = Buffer.concat([be32(width), be32(height), Buffer.from([8, 2, 0, 0, 0])]);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A 24-bit BMP, bottom row first.
export function bmp(width, height, colour) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const out = Buffer.alloc(54 + row * height);
  out.write('BM', 0, 'ascii');
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(width, 18);
  out.writeInt32LE(height, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  out.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const [r, g, b] = colour(x, height - 1 - y);
      out.set([b, g, r], 54 + y * row + x * 3);
    }
  return out;
}

// A short 8-bit mono WAV of a tone.
export function wav(samples) {
  const out = Buffer.alloc(44 + samples);
  out.write('RIFF', 0, 'ascii');
  out.writeUInt32LE(36 + samples, 4);
  out.write('WAVEfmt ', 8, 'ascii');
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(8000, 24);
  out.writeUInt32LE(8000, 28);
  out.writeUInt16LE(1, 32);
  out.writeUInt16LE(8, 34);
  out.write('data', 36, 'ascii');
  out.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; ++i) out[44 + i] = 128 + Math.round(60 * Math.sin((i * 2 * Math.PI * 440) / 8000));
  return out;
}

const sky = (x, y) => [60 + y * 2, 120 + y * 2, 235 - ((x * 3) % 40)];
const sunset = (x, y) => ((x - 60) ** 2 + (y - 52) ** 2 < 400 ? [255, 214, 90] : [220 - y, 90 + y, 120 + y]);
const grass = (x, y) => ((x >> 3) + (y >> 3)) % 2 ? [70, 150, 60] : [100, 185, 80];

// The files of the small tree, by name: what zelk packs in byte order.
export function asset_files() {
  return {
    'Level1.txt': Buffer.from('The first level.\nΩ: the dragon waits in the east.\n', 'utf8'),
    'latin1.txt': Buffer.from([0x43, 0x61, 0x66, 0xe9, 0x20, 0x6e, 0x6f, 0x69, 0x72, 0x0a]),
    'Sky.PNG': png(96, 64, sky),
    'sunset.png': png(120, 80, sunset),
    'grass.bmp': bmp(64, 64, grass),
    'chime.wav': wav(800),
    'data.bin': Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 7) & 0xff)),
    'README': Buffer.from('Assets of the demo game.\n'),
    'empty': Buffer.alloc(0),
  };
}

// Names that zelk warns of when it packs them: cut at 28 bytes (once in the
// middle of a character), stored alike, and sorted in byte order.
export function awkward_files() {
  return {
    'B.txt': Buffer.from('capital B\n'),
    'a.txt': Buffer.from('small a\n'),
    '_1': Buffer.from('underscore\n'),
    'Read.me': Buffer.from('first spelling\n'),
    'READ.ME': Buffer.from('second spelling\n'),
    'a-name-that-is-longer-than-the-field.txt': Buffer.from('long\n'),
    'twenty-seven-bytes-of-name-Ωmega.txt': Buffer.from('cut in a character\n'),
    'é.txt': Buffer.from('accent\n'),
  };
}

export function write_tree(directory, files) {
  rmSync(directory, { recursive: true, force: true });
  mkdirSync(directory, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(directory, name), bytes);
}

export function run_zelk(native, directory, archive) {
  const made = spawnSync(join(native, 'zelk'), ['-q', archive], { cwd: directory });
  if (made.status !== 0) throw new Error(`zelk failed in ${directory}: ${made.stdout}${made.stderr}`);
  return made.stderr;
}

export function unzelk(native, ...args) {
  return spawnSync(join(native, 'unzelk'), args, { encoding: 'utf8' });
}

// Every fixture, under `root`.
export function make_fixtures(native, root) {
  mkdirSync(root, { recursive: true });
  const made = {};
  write_tree(join(root, 'assets'), asset_files());
  made.assets = join(root, 'assets.zelk');
  rmSync(made.assets, { force: true });
  run_zelk(native, join(root, 'assets'), made.assets);

  write_tree(join(root, 'awkward'), { ...awkward_files(), ...asset_files() });
  // zelk packs a folder's own files and passes over its subdirectories.
  write_tree(join(root, 'awkward', 'levels'), { 'inner.txt': Buffer.from('not packed\n') });
  made.awkward = join(root, 'awkward.zelk');
  rmSync(made.awkward, { force: true });
  made.awkward_warnings = run_zelk(native, join(root, 'awkward'), made.awkward);

  write_tree(join(root, 'hostile'), {
    '<img src=x onerror=alert(1)>': Buffer.from('<script>alert(2)</script>\n'),
    'bell\x07.txt': Buffer.from('a control character in the name\n'),
    'evil\u202etxt.exe': Buffer.from('reordered\n'),
    'plain.txt': Buffer.from('plain\n'),
    'evil.svg': Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" onload="alert(3)">' +
                            '<script>alert(4)</script><rect width="40" height="30" fill="#c33"/></svg>\n'),
  });
  made.hostile = join(root, 'hostile.zelk');
  rmSync(made.hostile, { force: true });
  run_zelk(native, join(root, 'hostile'), made.hostile);

  // Headers the reader refuses, each for its own fault (the test's own
  // bytes: 'ZELK', dir_offset, entry_count, little-endian).
  const header = (magic, dir_offset, count) => {
    const bytes = Buffer.alloc(12);
    bytes.write(magic, 0, 'latin1');
    bytes.writeUInt32LE(dir_offset, 4);
    bytes.writeUInt32LE(count, 8);
    return bytes;
  };
  made.refused = [
    ['not_an_archive', Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(40)])],
    ['incomplete', Buffer.concat([header('ZELK', 0, 0), Buffer.from('data of a run that stopped')])],
    ['too_many_entries', header('ZELK', 12, 10001)],
    ['damaged', Buffer.concat([header('ZELK', 8, 1), Buffer.alloc(36)])],
    ['truncated', Buffer.from('ZELK', 'latin1')],
  ].map(([kind, bytes]) => {
    const path = join(root, `refused-${kind}.zelk`);
    writeFileSync(path, bytes);
    return [kind, path];
  });
  made.empty = join(root, 'empty.zelk');
  writeFileSync(made.empty, header('ZELK', 12, 0));

  // A name unzelk extracts here and the browser refuses.
  write_tree(join(root, 'backslash'), { 'a\\b.txt': Buffer.from('backslash\n'), 'plain.txt': Buffer.from('plain\n') });
  made.backslash = join(root, 'backslash.zelk');
  rmSync(made.backslash, { force: true });
  run_zelk(native, join(root, 'backslash'), made.backslash);

  made.damaged = join(root, 'damaged.zelk');
  copyFileSync(made.assets, made.damaged);
  truncateSync(made.damaged, execFileSync('stat', ['-c', '%s', made.assets], { encoding: 'utf8' }).trim() - 1);

  const many = {};
  for (let i = 0; i < 10000; ++i) many[`f${String(i).padStart(5, '0')}.txt`] = Buffer.from(`file ${i}\n`);
  write_tree(join(root, 'many'), many);
  made.many = join(root, 'many.zelk');
  rmSync(made.many, { force: true });
  run_zelk(native, join(root, 'many'), made.many);
  // One file more than an archive holds, and what zelk says of it.
  write_tree(join(root, 'extra'), { 'zzz.txt': Buffer.from('one too many\n') });
  made.extra = join(root, 'extra', 'zzz.txt');
  const refused = spawnSync(join(native, 'zelk'), ['-n', join(root, 'too-many.zelk'), '*', '../extra/zzz.txt'],
                            { cwd: join(root, 'many'), encoding: 'utf8' });
  made.too_many = `${refused.stdout.trim()}: ${refused.stderr.trim().replace(/^zelk: [^:]*: /, '')}`;
  // A file of 4 GiB, sparse, which no archive can hold; neither zelk nor
  // the page reads a byte of it before refusing it.
  write_tree(join(root, 'huge'), {});
  made.huge = join(root, 'huge', 'huge.bin');
  writeFileSync(made.huge, '');
  truncateSync(made.huge, 4 * 1024 ** 3);
  const too_large = spawnSync(join(native, 'zelk'), ['-n', join(root, 'huge.zelk')], { cwd: join(root, 'huge'), encoding: 'utf8' });
  made.too_large = `${too_large.stdout.trim()}: ${too_large.stderr.trim().replace(/^zelk: [^:]*: /, '')}`;
  return made;
}
