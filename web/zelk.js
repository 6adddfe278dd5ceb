// SPDX-License-Identifier: Zlib
// The page: opens an archive a slice at a time and shows its entries, takes
// entries out, and packs dropped files, with the reader, the writer and the
// programs' rules running in WebAssembly (zelk_web.mjs).  Nothing here reads
// or writes a byte of the format itself: the module says where the
// directory lies, checks it, and writes archives.  Every name reaches the
// page as text (textContent), escaped by the module as unzelk escapes it on
// a terminal.
import { audio_type, decode_text, hex_lines, image_names, image_type } from './content.js';
import { blob_source, name_of_url, source_of_url } from './sources.js';
import create_zelk_module from './zelk_web.mjs';

const zelk = await create_zelk_module();

const $ = (id) => document.getElementById(id);
const row_height = 28;
const text_limit = 1 << 20;
const hex_step = 64 << 10;
const thumbnail_limit = 32 << 20;

function element(tag, class_name, text) {
  const made = document.createElement(tag);
  if (class_name) made.className = class_name;
  if (text !== undefined) made.textContent = text;
  return made;
}

function show_list(list, lines) {
  list.replaceChildren(...lines.map((line) => element('li', '', line)));
  list.hidden = lines.length === 0;
}

// ---- The archive ---------------------------------------------------------

const view = {
  source: null,
  archive: null,
  names: [],
  places: new Uint32Array(0),
  matched: [],       // indices the filter chose, in directory order
  shown: [],         // the same, sorted as the table is
  chosen: new Set(), // indices
  current: -1,       // position in shown
  sort: { key: 'name', direction: 1 },
  mode: 'table',
  urls: [],
};

// Names are asked of the module as rows come into sight: a directory of
// 10,000 shows its first rows before a name of the rest is made.
function name_of(index) {
  return (view.names[index] ??= view.archive.shown_name(index));
}

function offset_of(index) { return view.places[2 * index]; }
function size_of(index) { return view.places[2 * index + 1]; }

function forget_urls() {
  for (const url of view.urls) URL.revokeObjectURL(url);
  view.urls = [];
}

function object_url(blob) {
  const url = URL.createObjectURL(blob);
  view.urls.push(url);
  return url;
}

function close_archive() {
  if (view.archive) view.archive.delete();
  forget_urls();
  Object.assign(view, { source: null, archive: null, names: [], places: new Uint32Array(0), matched: [], shown: [],
                        chosen: new Set(), current: -1 });
  close_preview();
  $('browser').hidden = true;
  $('archive-fault').hidden = true;
  show_list($('archive-warnings'), []);
  $('take-out-log').hidden = true;
}

function show_fault(kind, message) {
  $('fault-kind').textContent = kind;
  $('fault-message').textContent = message;
  $('archive-fault').hidden = false;
}

// Each opening has a number: one that a later opening overtook drops what
// it read.
let openings = 0;

async function open_source(source) {
  close_archive();
  const opening = ++openings;
  $('archive-status').textContent = `Opening ${source.name}…`;
  try {
    // A directory lies at the end and has a largest size: a File gives the
    // header and that much of its end at once, and the module then says
    // where in it the directory is.  A URL's header has come already.
    const header_length = Math.min(zelk.header_size, source.length);
    const tail_start = source instanceof blob_source ? Math.max(header_length, source.length - zelk.largest_directory)
      : source.length;
    const [first, tail] = await Promise.all([source.read(0, header_length),
                                             source.read(tail_start, source.length - tail_start)]);
    const span = zelk.directory_span(first, source.length);
    const directory = span.length === 0 ? new Uint8Array(0)
      : span.offset >= tail_start ? tail.subarray(span.offset - tail_start, span.offset - tail_start + span.length)
      : await source.read(span.offset, span.length);
    if (opening !== openings) return;
    const archive = new zelk.web_archive(first, source.length, directory, span.offset);
    if (!archive.ok()) {
      const failure = archive.fault();
      archive.delete();
      $('archive-status').textContent = `${source.name} is not a sound archive.`;
      show_fault(failure.kind, failure.message);
      return;
    }
    view.source = source;
    view.archive = archive;
    const count = archive.count();
    view.names = new Array(count);
    view.places = archive.places().slice();
    let total = 0;
    for (let i = 0; i < count; ++i) total += size_of(i);
    $('archive-status').textContent =
      `${source.name}: ${count} ${count === 1 ? 'entry' : 'entries'}, ${total} bytes in all, ${source.length} bytes long`;
    show_list($('archive-warnings'), archive.warnings().split('\n').filter(Boolean));
    $('browser').hidden = false;
    $('filter').value = '';
    apply_filter();
  } catch (error) {
    if (opening !== openings) return;
    $('archive-status').textContent = `${source.name} could not be read.`;
    show_fault('input_output', String(error.message || error));
  }
}

async function open_from_query() {
  const wanted = new URLSearchParams(location.search).get('archive');
  if (wanted === null) return;
  let url;
  try {
    url = new URL(wanted, location.href);
  } catch {
    show_fault('cannot_open', `?archive= is not a URL: ${wanted}`);
    return;
  }
  if (url.origin !== location.origin) {
    $('archive-status').textContent = 'No archive open.';
    show_fault('cannot_open', `refusing ?archive= of another origin (${url.origin}); only this page's own (${location.origin}) is fetched`);
    return;
  }
  try {
    await open_source(await source_of_url(url, zelk.header_size));
  } catch (error) {
    $('archive-status').textContent = `${name_of_url(url)} could not be fetched.`;
    show_fault('cannot_open', String(error.message || error));
  }
}

// ---- Choosing and sorting entries ---------------------------------------

function apply_filter() {
  const pattern = $('filter').value;
  const chosen = view.archive.select(pattern);
  if (chosen.indices) {
    view.matched = chosen.indices.slice();
    $('filter-status').textContent = pattern === '' ? '' : `${view.matched.length} of ${view.names.length} entries`;
  } else {
    view.matched = new Uint32Array(0);
    $('filter-status').textContent = chosen.message || '';
  }
  if (view.chosen.size > 0) {
    const matched = new Set(view.matched);
    for (const index of [...view.chosen]) if (!matched.has(index)) view.chosen.delete(index);
  }
  sort_entries();
}

function sort_entries() {
  const { key, direction } = view.sort;
  const shown = view.matched.slice();
  // The directory's order is the names' order; the others keep it for ties.
  if (key === 'size') shown.sort((a, b) => (size_of(a) - size_of(b)) * direction || a - b);
  else if (key === 'offset') shown.sort((a, b) => (offset_of(a) - offset_of(b)) * direction || a - b);
  else if (direction < 0) shown.reverse();
  view.shown = shown;
  view.current = shown.length > 0 ? 0 : -1;
  if ($('rows').scrollTop !== 0) $('rows').scrollTop = 0;
  refresh();
  for (const button of document.querySelectorAll('.sort'))
    button.setAttribute('aria-sort', button.dataset.key === key ? (direction > 0 ? 'ascending' : 'descending') : 'none');
}

function refresh() {
  render_rows();
  if (view.mode === 'grid') render_grid();
  const chosen = view.chosen.size;
  $('download-selected').disabled = chosen === 0;
  $('download-selected').textContent = chosen > 1 ? `Download ${chosen}` : 'Download';
  $('extract-selected').disabled = chosen === 0;
  $('select-all').checked = chosen > 0 && chosen === view.shown.length;
}

// Only the rows in sight (and a few round them) are in the document, so
// that a directory of 10,000 entries scrolls as one of ten does.
function render_rows() {
  const rows = $('rows');
  const space = $('rows-space');
  // Measured before anything is changed, so that one layout serves.
  const first = Math.max(0, Math.floor(rows.scrollTop / row_height) - 8);
  const last = Math.min(view.shown.length, Math.ceil((rows.scrollTop + rows.clientHeight) / row_height) + 8);
  space.style.height = `${view.shown.length * row_height}px`;
  const made = [];
  for (let position = first; position < last; ++position) {
    const index = view.shown[position];
    const row = element('div', 'row');
    row.setAttribute('role', 'row');
    row.dataset.position = position;
    row.style.top = `${position * row_height}px`;
    const chosen = view.chosen.has(index);
    row.setAttribute('aria-selected', String(chosen));
    if (chosen) row.classList.add('chosen');
    if (position === view.current) row.classList.add('current');
    const pick = element('span', 'cell pick');
    const box = element('input');
    box.type = 'checkbox';
    box.checked = chosen;
    box.tabIndex = -1;
    box.setAttribute('aria-label', 'Select');
    pick.append(box);
    row.append(pick, element('span', 'cell name', name_of(index)), element('span', 'cell size', String(size_of(index))),
               element('span', 'cell offset', String(offset_of(index))));
    row.title = name_of(index);
    made.push(row);
  }
  space.replaceChildren(...made);
}

function choose_only(index) {
  view.chosen = new Set([index]);
}

function toggle(index) {
  if (view.chosen.has(index)) view.chosen.delete(index);
  else view.chosen.add(index);
}

function move_to(position, extend) {
  if (view.shown.length === 0) return;
  position = Math.max(0, Math.min(view.shown.length - 1, position));
  const from = view.current;
  view.current = position;
  if (extend && from >= 0) {
    const [low, high] = from < position ? [from, position] : [position, from];
    for (let p = low; p <= high; ++p) view.chosen.add(view.shown[p]);
  } else if (!extend) {
    choose_only(view.shown[position]);
  }
  const rows = $('rows');
  const top = position * row_height;
  if (top < rows.scrollTop) rows.scrollTop = top;
  else if (top + row_height > rows.scrollTop + rows.clientHeight) rows.scrollTop = top + row_height - rows.clientHeight;
  refresh();
}

function wire_table() {
  const rows = $('rows');
  rows.addEventListener('scroll', render_rows, { passive: true });
  rows.addEventListener('click', (event) => {
    const row = event.target.closest('.row');
    if (!row) return;
    const position = Number(row.dataset.position);
    const index = view.shown[position];
    if (event.target.type === 'checkbox' || event.ctrlKey || event.metaKey) {
      toggle(index);
      view.current = position;
      refresh();
    } else {
      move_to(position, event.shiftKey);
    }
    rows.focus();
  });
  rows.addEventListener('dblclick', (event) => {
    const row = event.target.closest('.row');
    if (row) preview(view.shown[Number(row.dataset.position)]);
  });
  rows.addEventListener('keydown', (event) => {
    const page = Math.max(1, Math.floor(rows.clientHeight / row_height) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves) move_to(view.current + moves[event.key], event.shiftKey);
    else if (event.key === 'Home') move_to(0, event.shiftKey);
    else if (event.key === 'End') move_to(view.shown.length - 1, event.shiftKey);
    else if (event.key === ' ' && view.current >= 0) { toggle(view.shown[view.current]); refresh(); }
    else if (event.key === 'Enter' && view.current >= 0) preview(view.shown[view.current]);
    else if (event.key === 'a' && (event.ctrlKey || event.metaKey)) { view.chosen = new Set(view.shown); refresh(); }
    else return;
    event.preventDefault();
  });
  for (const button of document.querySelectorAll('.sort'))
    button.addEventListener('click', () => {
      const key = button.dataset.key;
      view.sort = { key, direction: view.sort.key === key ? -view.sort.direction : 1 };
      sort_entries();
    });
  $('select-all').addEventListener('change', (event) => {
    view.chosen = event.target.checked ? new Set(view.shown) : new Set();
    refresh();
  });
  $('filter').addEventListener('input', () => view.archive && apply_filter());
  $('filter').addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' || event.key === 'Enter') {
      event.preventDefault();
      rows.focus();
      move_to(Math.max(0, view.current), false);
    }
  });
}

// ---- What an entry holds -------------------------------------------------

async function entry_bytes(index, limit = Infinity) {
  return view.source.read(offset_of(index), Math.min(size_of(index), limit));
}

const shown_preview = { index: -1, mode: 'content' };

function close_preview() {
  shown_preview.index = -1;
  $('preview').hidden = true;
  $('preview-body').replaceChildren();
}

async function preview(index, mode = 'content') {
  Object.assign(shown_preview, { index, mode });
  $('preview').hidden = false;
  $('preview-name').textContent = name_of(index);
  $('preview-content').setAttribute('aria-pressed', String(mode === 'content'));
  $('preview-hex').setAttribute('aria-pressed', String(mode === 'hex'));
  const body = $('preview-body');
  body.replaceChildren(element('p', 'status', 'Reading…'));
  const size = size_of(index);
  try {
    if (mode === 'hex') {
      await show_hex(body, index, 0);
      return;
    }
    const head = await entry_bytes(index, 16);
    const image = image_type(head, name_of(index));
    const audio = image ? null : audio_type(head, name_of(index));
    if (image || audio) {
      const url = object_url(new Blob([await view.source.blob(offset_of(index), size)], { type: image || audio }));
      if (shown_preview.index !== index) return;
      const media = element(image ? 'img' : 'audio');
      media.src = url;
      if (image) {
        media.alt = name_of(index);
        media.addEventListener('load', () => {
          $('preview-info').textContent = `${size} bytes, ${image}, ${media.naturalWidth} × ${media.naturalHeight}`;
        });
        media.addEventListener('error', () => { $('preview-info').textContent = `${size} bytes; the browser cannot decode it as ${image}`; });
      } else {
        media.controls = true;
      }
      $('preview-info').textContent = `${size} bytes, ${image || audio}`;
      body.replaceChildren(media);
      return;
    }
    const bytes = await entry_bytes(index, text_limit);
    if (shown_preview.index !== index) return;
    if (bytes.subarray(0, 8192).includes(0)) {
      await show_hex(body, index, 0);
      $('preview-content').setAttribute('aria-pressed', 'false');
      $('preview-hex').setAttribute('aria-pressed', 'true');
      return;
    }
    const { text, encoding } = decode_text(bytes);
    $('preview-info').textContent = `${size} bytes, text in ${encoding}${size > text_limit ? ', the first MiB' : ''}`;
    body.replaceChildren(element('pre', 'text-preview', text));
  } catch (error) {
    body.replaceChildren(element('p', 'fault', `cannot read the entry: ${error.message || error}`));
  }
}

async function show_hex(body, index, from) {
  const size = size_of(index);
  const length = Math.min(hex_step, size - from);
  const bytes = await view.source.read(offset_of(index) + from, length);
  if (shown_preview.index !== index) return;
  if (from === 0) {
    body.replaceChildren(element('pre', 'hex', hex_lines(bytes, 0)));
    $('preview-info').textContent = `${size} bytes, in hex`;
  } else {
    body.querySelector('.hex').append('\n' + hex_lines(bytes, from));
    body.querySelector('.more')?.remove();
  }
  if (from + length < size) {
    const more = element('button', 'more', `Show ${Math.min(hex_step, size - from - length)} more bytes`);
    more.type = 'button';
    more.addEventListener('click', () => show_hex(body, index, from + length));
    body.append(more);
  }
}

// ---- The grid of images --------------------------------------------------

const grid_chunk = 120;
let grid_entries = [];
let grid_made = 0;
let thumbnail_watch = null;
let more_watch = null;

async function decode_thumbnail(tile) {
  const index = Number(tile.dataset.index);
  const thumb = tile.querySelector('.thumb');
  if (size_of(index) > thumbnail_limit) {
    thumb.textContent = 'too large to show';
    return;
  }
  const bytes = await entry_bytes(index);
  const type = image_type(bytes, name_of(index));
  if (!type) {
    thumb.textContent = 'not an image';
    return;
  }
  const image = element('img');
  image.alt = name_of(index);
  image.decoding = 'async';
  image.addEventListener('load', () => tile.classList.add('decoded'));
  image.addEventListener('error', () => { thumb.textContent = 'cannot decode'; });
  image.src = object_url(new Blob([bytes], { type }));
  thumb.replaceChildren(image);
}

function add_tiles() {
  const grid = $('grid-view');
  const sentinel = grid.querySelector('.grid-more');
  const end = Math.min(grid_entries.length, grid_made + grid_chunk);
  for (; grid_made < end; ++grid_made) {
    const index = grid_entries[grid_made];
    const tile = element('button', 'tile');
    tile.type = 'button';
    tile.dataset.index = index;
    if (view.chosen.has(index)) tile.classList.add('chosen');
    tile.title = name_of(index);
    tile.append(element('span', 'thumb', '…'), element('span', 'label', name_of(index)));
    grid.insertBefore(tile, sentinel);
    thumbnail_watch.observe(tile);
  }
}

// Tiles come a chunk at a time as the grid scrolls, and each image is
// read and decoded only once its tile comes into sight.
function render_grid() {
  const grid = $('grid-view');
  thumbnail_watch?.disconnect();
  more_watch?.disconnect();
  if (view.names.includes(undefined)) view.names = view.archive.shown_names().split('\n').slice(0, view.names.length);
  grid_entries = Array.from(view.shown).filter((index) => image_names.test(name_of(index)));
  grid_made = 0;
  const sentinel = element('div', 'grid-more');
  grid.replaceChildren(sentinel);
  if (grid_entries.length === 0) {
    grid.insertBefore(element('p', 'status', 'No images among the entries shown.'), sentinel);
    return;
  }
  thumbnail_watch = new IntersectionObserver((seen) => {
    for (const one of seen)
      if (one.isIntersecting) {
        thumbnail_watch.unobserve(one.target);
        decode_thumbnail(one.target);
      }
  }, { root: grid, rootMargin: '200px' });
  more_watch = new IntersectionObserver((seen) => {
    if (seen.some((one) => one.isIntersecting)) add_tiles();
  }, { root: grid, rootMargin: '400px' });
  add_tiles();
  more_watch.observe(sentinel);
}

function wire_grid() {
  $('grid-view').addEventListener('click', (event) => {
    const tile = event.target.closest('.tile');
    if (!tile) return;
    const index = Number(tile.dataset.index);
    if (event.ctrlKey || event.metaKey) toggle(index);
    else choose_only(index);
    for (const one of $('grid-view').querySelectorAll('.tile'))
      one.classList.toggle('chosen', view.chosen.has(Number(one.dataset.index)));
    refresh_buttons();
    preview(index);
  });
  const set_mode = (mode) => {
    view.mode = mode;
    $('view-table').setAttribute('aria-pressed', String(mode === 'table'));
    $('view-grid').setAttribute('aria-pressed', String(mode === 'grid'));
    $('table-view').hidden = mode !== 'table';
    $('grid-view').hidden = mode !== 'grid';
    refresh();
    if (mode === 'table') $('rows').focus();
  };
  $('view-table').addEventListener('click', () => set_mode('table'));
  $('view-grid').addEventListener('click', () => set_mode('grid'));
}

function refresh_buttons() {
  const chosen = view.chosen.size;
  $('download-selected').disabled = chosen === 0;
  $('extract-selected').disabled = chosen === 0;
}

// ---- Taking entries out --------------------------------------------------

function save_blob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has its own copy by the time the page is left; until then
  // the URL is kept, as the browser may start it late.
  view.urls.push(url);
}

async function download_entry(index) {
  const blob = await view.source.blob(offset_of(index), size_of(index));
  const name = view.archive.stored_name(index) ?? `entry-${index}`;
  save_blob(new Blob([blob], { type: 'application/octet-stream' }), name);
}

function log(line, is_fault = false) {
  const out = $('take-out-log');
  out.hidden = false;
  const one = element('div', is_fault ? 'fault-line' : '', line);
  out.append(one);
  out.scrollTop = out.scrollHeight;
}

function chosen_in_order() {
  return [...view.chosen].sort((a, b) => a - b);
}

async function download_chosen() {
  $('take-out-log').replaceChildren();
  for (const index of chosen_in_order()) {
    await download_entry(index);
    log(`downloading '${name_of(index)}'`);
  }
}

// Writes the chosen entries into a folder by unzelk's rules: every name is
// judged first, by the module, and one that must not become a file refuses
// them all before the folder is even asked for; an existing file is left as
// it is unless replacing was asked for; each file takes its name only once
// written whole (the browser writes to a swap file and moves it there).
async function extract_chosen() {
  $('take-out-log').replaceChildren();
  const plan = view.archive.extraction_plan(chosen_in_order());
  if (plan.refusal) {
    log(`${view.source.name}: ${plan.refusal}`, true);
    return;
  }
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: 'readwrite', id: 'zelk-extract' });
  } catch (error) {
    if (error.name !== 'AbortError') log(`cannot use the folder: ${error.message}`, true);
    return;
  }
  // The browser has rules of its own for names (no backslash, for one),
  // and says so only when asked for the file: every name is asked for
  // before the first file is made.
  const replace = $('replace-existing').checked;
  for (const file of plan.files) {
    const shown = `${folder.name}/${name_of(file.index)}`;
    let exists = true;
    try {
      await folder.getFileHandle(file.name);
    } catch (error) {
      if (error.name === 'NotFoundError') {
        exists = false;
      } else if (error.name === 'TypeMismatchError') {
        log(`${shown}: a folder has that name, not replaced; nothing was extracted`, true);
        return;
      } else {
        log(`${view.source.name}: refusing to extract entry '${name_of(file.index)}': the browser takes no file of that ` +
            `name (${error.message}); nothing was extracted, leave it out to extract the others`, true);
        return;
      }
    }
    if (exists && !replace) {
      log(`${shown}: already exists, not overwritten without "replace existing files"; nothing was extracted`, true);
      return;
    }
  }
  for (const file of plan.files) {
    const shown = `${folder.name}/${name_of(file.index)}`;
    try {
      const handle = await folder.getFileHandle(file.name, { create: true });
      const out = await handle.createWritable();
      await out.write(await view.source.blob(offset_of(file.index), size_of(file.index)));
      await out.close();
      log(`extracting '${shown}'`);
    } catch (error) {
      log(`${shown}: cannot create: ${error.message}`, true);
      return;
    }
  }
  for (const line of plan.repeated) log(`${view.source.name}: ${line}`, true);
}

// ---- Making an archive ---------------------------------------------------

const pack = { files: [], subdirectories: [], packer: null, planned: null };
const pack_batch_files = 100;
const pack_batch_bytes = 16 << 20;
const pack_reads_ahead = 8;
const pack_listed = 200;

// A packer for the files as they are now, with zelk's order and warnings.
function new_packer() {
  if (pack.packer) pack.packer.delete();
  pack.packer = new zelk.web_packer();
  for (const file of pack.files) pack.packer.add_file(file.name, file.size);
  for (const name of pack.subdirectories) pack.packer.add_subdirectory(name);
  pack.planned = pack.packer.plan();
}

function replan() {
  new_packer();
  const { order, warnings, refusal } = pack.planned;
  let total = 0;
  for (const file of pack.files) total += file.size;
  $('pack-status').textContent = pack.files.length === 0 ? 'No files yet.'
    : `${pack.files.length} ${pack.files.length === 1 ? 'file' : 'files'}, ${total} bytes, added in this order:`;
  $('pack-refusal').textContent = refusal || '';
  $('pack-refusal').hidden = !refusal;
  show_list($('pack-warnings'), warnings.map((line) => `warning: ${line}`));
  const rows = [];
  const listed = Math.min(order.length, pack_listed);
  for (let at = 0; at < listed; ++at) {
    const file = pack.files[order[at]];
    const row = element('tr');
    row.append(element('td', 'number', String(at + 1)), element('td', '', zelk.shown_name(file.name)),
               element('td', '', zelk.shown_stored_name(file.name)), element('td', 'number', String(file.size)));
    rows.push(row);
  }
  if (order.length > listed) {
    const row = element('tr');
    const cell = element('td', '', `and ${order.length - listed} more`);
    cell.colSpan = 4;
    row.append(cell);
    rows.push(row);
  }
  $('pack-rows').replaceChildren(...rows);
  $('pack-table').hidden = order.length === 0;
  $('pack-download').disabled = pack.files.length === 0 || Boolean(refusal);
}

function add_to_pack(files, subdirectories, folder_name) {
  pack.files.push(...files);
  pack.subdirectories.push(...subdirectories);
  if (folder_name) $('pack-name').value = `${folder_name}.zelk`;
  replan();
}

// A folder chosen by the input lists every file below it; zelk packs the
// files of the folder itself and names the subdirectories it passed over.
function add_folder_listing(files) {
  const top = [];
  const below = new Set();
  let folder_name = '';
  for (const file of files) {
    const parts = file.webkitRelativePath.split('/');
    folder_name = parts[0];
    if (parts.length === 2) top.push(file);
    else if (parts.length > 2) below.add(parts[1]);
  }
  add_to_pack(top, [...below], folder_name);
}

async function entries_of(directory) {
  const reader = directory.createReader();
  const all = [];
  for (;;) {
    const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (some.length === 0) return all;
    all.push(...some);
  }
}

const file_of = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

async function add_dropped(items) {
  // Taken at once: the items are gone after the first wait.
  const entries = [...items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  const plain_files = [...items].filter((item) => item.kind === 'file').map((item) => item.getAsFile());
  if (entries.length === 0) {
    add_to_pack(plain_files.filter(Boolean), [], '');
    return;
  }
  if (entries.length === 1 && entries[0].isDirectory) {
    const inside = await entries_of(entries[0]);
    const files = await Promise.all(inside.filter((one) => one.isFile).map(file_of));
    add_to_pack(files, inside.filter((one) => one.isDirectory).map((one) => one.name), entries[0].name);
    return;
  }
  const files = await Promise.all(entries.filter((one) => one.isFile).map(file_of));
  add_to_pack(files, entries.filter((one) => one.isDirectory).map((one) => one.name), '');
}

async function write_pack() {
  const button = $('pack-download');
  button.disabled = true;
  $('pack-refusal').hidden = true;
  const head = [];
  let head_length = 0;
  const parts = [];
  let pending = [];
  let pending_length = 0;
  // The header is overwritten at the end: the first bytes stay an array to
  // patch; the rest become a Blob every 64 MiB, which the browser may keep
  // outside the page's memory (a Blob for each block cost more than the
  // copy).
  const collect = () => {
    if (pending.length > 0) parts.push(new Blob(pending));
    pending = [];
    pending_length = 0;
  };
  const append = (view_of_bytes) => {
    if (head_length < zelk.header_size) {
      head.push(view_of_bytes.slice());
      head_length += view_of_bytes.length;
      return;
    }
    pending.push(view_of_bytes.slice());
    pending_length += view_of_bytes.length;
    if (pending_length >= 64 << 20) collect();
  };
  const overwrite = (view_of_bytes) => {
    let at = 0;
    for (const piece of head)
      for (let i = 0; i < piece.length && at < view_of_bytes.length; ++i) piece[i] = view_of_bytes[at++];
  };
  const { order } = pack.planned;
  pack.packer.begin(append, overwrite);
  try {
    // Files in adding order, read a batch at a time as one Blob, several
    // batches at once: a read of a File costs far more than its few bytes,
    // and the browser overlaps reads that are asked for together.
    const batches = [];
    for (let at = 0; at < order.length;) {
      let end = at;
      let length = 0;
      while (end < order.length && end - at < pack_batch_files &&
             (end === at || length + pack.files[order[end]].size <= pack_batch_bytes))
        length += pack.files[order[end++]].size;
      batches.push(order.slice(at, end));
      at = end;
    }
    const read = (batch) => new Blob(batch.map((index) => pack.files[index])).arrayBuffer().catch((error) => {
      const names = batch.length === 1 ? pack.files[batch[0]].name
        : `${pack.files[batch[0]].name} … ${pack.files[batch[batch.length - 1]].name}`;
      throw new Error(`cant open [${zelk.shown_name(names)}]: ${error.message}`);
    });
    const reads = [];
    let done = 0;
    for (let k = 0; k < batches.length; ++k) {
      while (reads.length < Math.min(batches.length, k + pack_reads_ahead)) {
        const reading = read(batches[reads.length]);
        reading.catch(() => {});
        reads.push(reading);
      }
      const bytes = new Uint8Array(await reads[k]);
      reads[k] = null;
      pack.packer.staging(bytes.length).set(bytes);
      let offset = 0;
      for (const index of batches[k]) {
        const failure = pack.packer.add_staged(index, offset);
        if (failure) throw new Error(failure);
        offset += pack.files[index].size;
      }
      done += batches[k].length;
      $('pack-status').textContent = `adding '${zelk.shown_name(pack.files[batches[k][batches[k].length - 1]].name)}' (${done} of ${order.length})`;
    }
    const failure = pack.packer.finish();
    if (failure) throw new Error(failure);
    collect();
    const archive = new Blob([...head, ...parts], { type: 'application/octet-stream' });
    const name = $('pack-name').value || 'archive.zelk';
    save_blob(archive, name);
    // A writer makes one archive: the next download takes a new one.
    new_packer();
    button.disabled = false;
    $('pack-status').textContent = `${name}: ${order.length} ${order.length === 1 ? 'file' : 'files'}, ${archive.size} bytes, downloaded.`;
  } catch (error) {
    replan();
    $('pack-refusal').textContent = String(error.message || error);
    $('pack-refusal').hidden = false;
  }
}

// ---- The page ------------------------------------------------------------

let mode = 'open';

function set_page_mode(wanted) {
  mode = wanted;
  $('mode-open').setAttribute('aria-pressed', String(mode === 'open'));
  $('mode-pack').setAttribute('aria-pressed', String(mode === 'pack'));
  $('open-view').hidden = mode !== 'open';
  $('pack-view').hidden = mode !== 'pack';
}

function wire_page() {
  $('mode-open').addEventListener('click', () => set_page_mode('open'));
  $('mode-pack').addEventListener('click', () => set_page_mode('pack'));
  $('archive-input').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) open_source(new blob_source(file, file.name));
    event.target.value = '';
  });
  $('download-selected').addEventListener('click', download_chosen);
  if ('showDirectoryPicker' in window) {
    $('extract-selected').hidden = false;
    $('replace-label').hidden = false;
    $('extract-selected').addEventListener('click', extract_chosen);
  }
  $('preview-close').addEventListener('click', () => { close_preview(); $('rows').focus(); });
  $('preview-content').addEventListener('click', () => shown_preview.index >= 0 && preview(shown_preview.index, 'content'));
  $('preview-hex').addEventListener('click', () => shown_preview.index >= 0 && preview(shown_preview.index, 'hex'));
  $('preview-download').addEventListener('click', () => shown_preview.index >= 0 && download_entry(shown_preview.index));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('preview').hidden) { close_preview(); $('rows').focus(); }
  });

  $('pack-files').addEventListener('change', (event) => {
    add_to_pack([...event.target.files], [], '');
    event.target.value = '';
  });
  $('pack-folder').addEventListener('change', (event) => {
    add_folder_listing([...event.target.files]);
    event.target.value = '';
  });
  $('pack-clear').addEventListener('click', () => {
    pack.files = [];
    pack.subdirectories = [];
    replan();
  });
  $('pack-download').addEventListener('click', write_pack);

  let depth = 0;
  const cue = $('drop-cue');
  document.addEventListener('dragenter', (event) => { event.preventDefault(); ++depth; cue.hidden = false; });
  document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; cue.hidden = true; } });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    cue.hidden = true;
    if (mode === 'pack') {
      add_dropped(event.dataTransfer.items);
    } else {
      const file = event.dataTransfer.files[0];
      if (file) open_source(new blob_source(file, file.name));
    }
  });
}

wire_table();
wire_grid();
wire_page();
replan();
await open_from_query();
document.body.dataset.ready = 'true';
