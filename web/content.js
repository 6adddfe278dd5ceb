// SPDX-License-Identifier: Zlib
// What an entry's bytes are, to show them: the image or sound types the
// browser decodes itself, by their first bytes (or the name, for SVG and
// the sounds that start with no signature), text in UTF-8 or else Latin-1,
// and the lines of a hex view.
export const image_names = /\.(png|jpe?g|gif|bmp|webp|svg)$/i;

// The image type the bytes start with, or none: the page decodes nothing
// but what the browser itself can.
export function image_type(bytes, name) {
  const starts = (...signature) => signature.every((byte, i) => bytes[i] === byte);
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (starts(0x42, 0x4d)) return 'image/bmp';
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50)
    return 'image/webp';
  // An SVG is shown only in an <img>, where none of its scripts runs.
  if (/\.svg$/i.test(name)) return 'image/svg+xml';
  return null;
}

export function audio_type(bytes, name) {
  const starts = (...signature) => signature.every((byte, i) => bytes[i] === byte);
  if (starts(0x4f, 0x67, 0x67, 0x53)) return 'audio/ogg';
  if (starts(0x66, 0x4c, 0x61, 0x43)) return 'audio/flac';
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x41 && bytes[10] === 0x56 && bytes[11] === 0x45)
    return 'audio/wav';
  if (starts(0x49, 0x44, 0x33) || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0 && /\.mp3$/i.test(name))) return 'audio/mpeg';
  if (/\.(m4a|aac)$/i.test(name)) return 'audio/mp4';
  if (/\.opus$/i.test(name)) return 'audio/ogg';
  return null;
}

// UTF-8 when every byte is, else Latin-1, where each byte is a character.
export function decode_text(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), encoding: 'UTF-8' };
  } catch {
    let text = '';
    for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
    return { text, encoding: 'Latin-1' };
  }
}

export function hex_lines(bytes, start) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const line = bytes.subarray(at, at + 16);
    let hex = '';
    let ascii = '';
    for (let i = 0; i < 16; ++i) {
      hex += i < line.length ? line[i].toString(16).padStart(2, '0') : '  ';
      hex += i % 2 === 1 ? ' ' : '';
      ascii += i < line.length ? (line[i] >= 0x20 && line[i] < 0x7f ? String.fromCharCode(line[i]) : '.') : '';
    }
    lines.push(`${(start + at).toString(16).padStart(8, '0')}: ${hex} ${ascii}`);
  }
  return lines.join('\n');
}
