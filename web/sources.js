// SPDX-License-Identifier: Zlib
// Where an archive's bytes come from: a File (or any Blob), read a slice at
// a time, or a URL of the page's own origin, read by Range requests where
// its server takes them.  Each gives its length, `read(offset, length)` as
// bytes and `blob(offset, length)` for a download or a preview.
// A File or Blob: every read is a slice of it, so that a 4 GiB archive
// costs no more to open than a small one.
export class blob_source {
  constructor(blob, name) {
    this.whole = blob;
    this.name = name;
    this.length = blob.size;
  }
  async read(offset, length) {
    return new Uint8Array(await this.whole.slice(offset, offset + length).arrayBuffer());
  }
  async blob(offset, length) {
    return this.whole.slice(offset, offset + length);
  }
}

// A URL of this origin whose server answers Range requests; the first
// bytes, which finding its length fetched, are kept.
export class range_source {
  constructor(url, length, name, first) {
    this.url = url;
    this.length = length;
    this.name = name;
    this.first = first;
  }
  async fetch_range(offset, length) {
    if (length === 0) return new Blob([]);
    if (offset + length <= this.first.size) return this.first.slice(offset, offset + length);
    const response = await fetch(this.url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
    if (response.status !== 206) throw new Error(`the server answered ${response.status} to a range request`);
    const bytes = await response.blob();
    if (bytes.size !== length) throw new Error(`the server sent ${bytes.size} bytes of the ${length} asked for`);
    return bytes;
  }
  async read(offset, length) {
    return new Uint8Array(await (await this.fetch_range(offset, length)).arrayBuffer());
  }
  async blob(offset, length) {
    return this.fetch_range(offset, length);
  }
}

export function name_of_url(url) {
  const last = url.pathname.split('/').filter(Boolean).pop();
  return last ? decodeURIComponent(last) : url.href;
}

// Asks for the header's bytes alone; a server that ignores ranges sends the
// whole file, which is then read as a Blob.
export async function source_of_url(url, header_size) {
  const response = await fetch(url, { headers: { Range: `bytes=0-${header_size - 1}` } });
  const name = name_of_url(url);
  if (response.status === 206 || response.status === 416) {
    const total = /\/(\d+)\s*$/.exec(response.headers.get('Content-Range') || '');
    if (!total) throw new Error('the server gave no length in its Content-Range');
    const first = response.status === 206 ? await response.blob() : new Blob([]);
    return new range_source(url, Number(total[1]), name, first);
  }
  if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
  return new blob_source(await response.blob(), name);
}
