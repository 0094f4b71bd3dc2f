// The reading tools, then the writing ones, end to end: the official MCP client (its SDK pinned by package-lock.json)
// against `wrenfolio --mcp-stdio`, with the real application running on a fresh data folder
// (the first launch adds the samples) under the virtual display this test runs in.
// Environment: WRENFOLIO (the built program), DISPLAY.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, watch, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.WRENFOLIO;
const root = mkdtempSync(join(tmpdir(), 'wren-read-tools-'));
const dataFolder = join(root, 'data');
const home = join(root, 'home');
const runtime = join(root, 'runtime');
// WREN_SHOTS_DIR keeps the pictures to look at.
const shots = process.env.WREN_SHOTS_DIR || join(root, 'shots');
const callOptions = { timeout: 120000 };

const appEnv = { WREN_DEV_DATA_DIR: dataFolder, HOME: home, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1' };
const childEnv = { ...getDefaultEnvironment(), ...appEnv };
for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
  if (process.env[name] !== undefined) childEnv[name] = process.env[name];
}

let app;
let client;

// Resolves once `folder` holds an entry that `wanted` accepts; watches, never polls.
function awaitEntry(folder, wanted, ms = 60000) {
  return new Promise((resolve, reject) => {
    const found = () => existsSync(folder) && readdirSync(folder).find(wanted);
    // Watched before the first look, so an entry made in between is not missed.
    const watcher = watch(folder, () => {
      const name = found();
      if (name) { clearTimeout(timer); watcher.close(); resolve(name); }
    });
    const timer = setTimeout(() => { watcher.close(); reject(new Error(`nothing in ${folder} after ${ms} ms`)); }, ms);
    const hit = found();
    if (hit) { clearTimeout(timer); watcher.close(); resolve(hit); }
  });
}

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, callOptions);
  return JSON.parse(result.content[0].text);
}

// Width, height and straight RGBA rows of a PNG of 8-bit RGB or RGBA, non-interlaced.
function readPng(path) {
  const bytes = readFileSync(path);
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      line[x] = (line[x] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 3; k++) out[(y * width + x) * 4 + k] = line[x * channels + k];
      out[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    previous = line;
  }
  return { width, height, pixels: out };
}

// The untrashed note folders under notes/.
function untrashedFolders() {
  const notes = join(dataFolder, 'notes');
  return readdirSync(notes).filter((id) => {
    const meta = join(notes, id, 'note.json');
    return existsSync(meta) && !JSON.parse(readFileSync(meta, 'utf8')).trashed;
  });
}

before(async () => {
  assert.ok(program, 'WRENFOLIO names the built program');
  for (const folder of [root, dataFolder, home, runtime, shots]) {
    if (!existsSync(folder)) execFileSync('mkdir', ['-p', folder]);
    chmodSync(folder, 0o700);
  }
  writeFileSync(join(dataFolder, 'settings.json'), JSON.stringify({ WrenfolioAllowExternalControl: true }));
  app = spawn(program, [], { env: { ...process.env, ...appEnv }, stdio: ['ignore', 'inherit', 'inherit'] });
  app.once('exit', (code, signal) => { if (!app.expectedExit) console.error(`wrenfolio ended early (${code}, ${signal})`); });
  await awaitEntry(dataFolder, (name) => name === 'MCPBridge');
  await awaitEntry(join(dataFolder, 'MCPBridge'), (name) => name.endsWith('.alive'));
  client = new Client({ name: 'wrenfolio-read-tools', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: program, args: ['--mcp-stdio'], env: childEnv, stderr: 'inherit' }));
  // The samples are added after the first window opens: ask until the list holds them all
  // (each answer takes a round through the mailbox).
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const listed = await call('zt_list_notes', { limit: 500 });
    if (listed.total > 0 && listed.total === untrashedFolders().length) break;
  }
});

after(async () => {
  await client?.close();
  if (app && app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
});

test('list_notes gives exactly the untrashed note folders', async () => {
  const listed = await call('zt_list_notes', { limit: 500 });
  assert.equal(listed.ok, true);
  assert.deepEqual(listed.notes.map((n) => n.zguid).sort(), untrashedFolders().map((id) => id.toUpperCase()).sort());
});

test('get_note of a closed sample reads the stored note', async () => {
  const listed = await call('zt_list_notes', { limit: 500 });
  const closed = listed.notes.find((n) => n.open === false && !n.locked);
  assert.ok(closed, 'a sample that no window shows');
  const note = await call('zt_get_note', { zguid: closed.zguid.toLowerCase(), blocks: true });
  assert.equal(note.editor, 'none');
  assert.equal(note.open, false);
  const folder = untrashedFolders().find((id) => id.toUpperCase() === closed.zguid);
  const text = readFileSync(join(dataFolder, 'notes', folder, 'note.md'), 'utf8');
  const texts = note.blocks.map((b) => b.text).filter((t) => t.length > 3);
  assert.ok(texts.length > 0);
  for (const t of texts.slice(0, 5)) assert.ok(text.includes(t.split(' ')[0]), t);
});

test('search finds a word of a sample file', async () => {
  const folder = untrashedFolders()[0];
  const text = readFileSync(join(dataFolder, 'notes', folder, 'note.md'), 'utf8');
  const word = text.match(/[A-Za-z]{6,}/)[0];
  const found = await call('zt_search', { query: word });
  assert.equal(found.ok, true);
  assert.ok(found.notes.some((n) => n.zguid === folder.toUpperCase()), word);
});

test('ping and current_note name the note the main window shows', async () => {
  const ping = await call('zt_ping');
  assert.equal(ping.data_loaded, true);
  assert.equal(ping.control, true);
  // The first list load selects row 0, so the main window shows a note by now.
  assert.notEqual(ping.current_note, null);
  const current = await call('zt_current_note');
  assert.equal(current.zguid, ping.current_note);
  assert.equal(current.window, 'main');
  assert.equal(current.editor, 'main');
  const note = await call('zt_get_note', { zguid: ping.current_note });
  assert.equal(note.editor, 'main');
  assert.equal(note.open, 'main');
});

test('render_window draws the window, by the canvas and by the X server', async () => {
  // The first list load slides its rows in: draw until two frames agree, so both pictures show
  // the settled window.
  const canvasPath = join(shots, 'canvas.png');
  let drawn;
  let canvas;
  for (let attempt = 0; attempt < 40; attempt++) {
    drawn = await call('zt_render_window', { path: canvasPath, scale: 1 });
    assert.equal(drawn.ok, true, JSON.stringify(drawn));
    assert.equal(drawn.method, 'canvas');
    const next = readPng(canvasPath);
    const settled = canvas && Buffer.compare(Buffer.from(canvas.pixels), Buffer.from(next.pixels)) === 0;
    canvas = next;
    if (settled) break;
  }
  assert.deepEqual([canvas.width, canvas.height], [drawn.pixel_width, drawn.pixel_height]);

  const windowPath = join(shots, 'window.png');
  const taken = await call('zt_render_window', { path: windowPath, scale: 1, method: 'window' });
  assert.equal(taken.ok, true, JSON.stringify(taken));
  assert.equal(taken.method, 'X11');
  const shot = readPng(windowPath);
  assert.deepEqual([shot.width, shot.height], [canvas.width, canvas.height]);
  // At 1:1 the screen's pixels come over unchanged: a filter softens every edge, and a wrong
  // origin or a stale frame moves whole glyphs.
  let close = 0;
  for (let i = 0; i < shot.pixels.length; i += 4) {
    if ([0, 1, 2].every((k) => Math.abs(shot.pixels[i + k] - canvas.pixels[i + k]) <= 3)) close++;
  }
  assert.ok(close / (shot.width * shot.height) >= 0.999, `${close} of ${shot.width * shot.height} pixels match`);
});

// The application's largest X window: its id and outer size.
function mainWindow() {
  const ids = execFileSync('xdotool', ['search', '--pid', String(app.pid)], { encoding: 'utf8' }).trim().split('\n');
  const windows = ids.map((id) => {
    const text = execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' });
    return { id, size: text.match(/Geometry: (\d+)x(\d+)/).slice(1).map(Number) };
  });
  return windows.reduce((a, b) => (a.size[0] * a.size[1] >= b.size[0] * b.size[1] ? a : b));
}
const outerSize = () => mainWindow().size;

// Resolves once `file` holds `part`; watches its folder, never polls.
function awaitText(file, part, ms = 30000) {
  return new Promise((resolve, reject) => {
    const holds = () => existsSync(file) && readFileSync(file, 'utf8').includes(part);
    // Watched before the first look: the program saves on its own thread while the answer travels.
    const watcher = watch(join(file, '..'), () => {
      if (holds()) { clearTimeout(timer); watcher.close(); resolve(); }
    });
    const timer = setTimeout(() => { watcher.close(); reject(new Error(`${part} not in ${file} after ${ms} ms`)); }, ms);
    if (holds()) { clearTimeout(timer); watcher.close(); resolve(); }
  });
}

test('a word typed into the shown note is read at once and saved soon after', async () => {
  const { zguid } = await call('zt_current_note');
  const folder = untrashedFolders().find((id) => id.toUpperCase() === zguid);
  assert.ok(folder, zguid);
  const word = 'Quetzalcoatl';
  assert.ok(!readFileSync(join(dataFolder, 'notes', folder, 'note.md'), 'utf8').includes(word));

  // A click in the empty lower part of the detail pane puts the caret at the note's end.
  const { id, size: [width, height] } = mainWindow();
  execFileSync('xdotool', ['mousemove', '--window', id, String(Math.round(width * 0.75)), String(Math.round(height * 0.7)), 'click', '1']);
  execFileSync('xdotool', ['type', '--delay', '20', ` ${word}`]);

  // The editor's text is what the tool reads: the word shows as soon as the keys are handled.
  let note;
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    note = await call('zt_get_note', { zguid });
    if (note.markdown.includes(word)) break;
  }
  assert.ok(note.markdown.includes(` ${word}`), note.markdown);
  assert.equal(note.editor, 'main');
  await awaitText(join(dataFolder, 'notes', folder, 'note.md'), word);
});

test('width and height resize the X window', async () => {
  const [outerWidth, outerHeight] = outerSize();
  const resized = await call('zt_render_window', { path: join(shots, 'resized.png'), width: 1200, height: 700, scale: 1 });
  assert.equal(resized.ok, true, JSON.stringify(resized));
  assert.equal(resized.resized, true);
  assert.deepEqual([resized.width, resized.height], [1200, 700]);
  // The frame (menu bar) stays: the outer size changed by as much as the content did.
  assert.deepEqual(outerSize(), [outerWidth + 1200 - resized.previous_width, outerHeight + 700 - resized.previous_height]);
});

// ---- The tools that write, after the readers. ----

const noteFile = (zguid, name) => {
  const folder = readdirSync(join(dataFolder, 'notes')).find((id) => id.toUpperCase() === zguid);
  assert.ok(folder, `a folder for ${zguid}`);
  return join(dataFolder, 'notes', folder, name);
};
const noteJson = (zguid) => JSON.parse(readFileSync(noteFile(zguid, 'note.json'), 'utf8'));

// Asks get_note until `holds` accepts its answer; the last answer either way.
async function awaitNote(zguid, holds, ms = 30000) {
  let note;
  for (const deadline = Date.now() + ms; Date.now() < deadline;) {
    note = await call('zt_get_note', { zguid });
    if (holds(note)) break;
  }
  return note;
}

let filed;

test('create_note stores the title, the list, one tag and the colour', async () => {
  const title = 'Weekly errands';
  const made = await call('zt_create_note', {
    title, markdown: '- bread\n- stamps', tags: ['#Work', 'work'], color: ' BLUE ',
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  assert.equal(made.open, false);
  filed = made.zguid;
  const md = readFileSync(noteFile(filed, 'note.md'), 'utf8');
  assert.ok(md.startsWith(`# ${title}`), md);
  assert.equal(md.trimEnd().split('\n').at(-1), '#work');
  assert.equal(noteJson(filed).color, 'blue');
  const listed = await call('zt_list_notes', { label: 'work' });
  assert.ok(listed.notes.some((n) => n.zguid === filed), JSON.stringify(listed));
});

test('star, trash and set_color reach note.json; a star that changes nothing writes nothing', async () => {
  const metaPath = noteFile(filed, 'note.json');
  const untouched = statSync(metaPath).mtimeMs;
  const same = await call('zt_star', { zguid: filed, starred: false });
  assert.deepEqual([same.ok, same.starred], [true, false]);
  assert.equal(statSync(metaPath).mtimeMs, untouched);

  assert.equal((await call('zt_star', { zguid: filed })).starred, true);
  assert.equal(noteJson(filed).starred, true);
  assert.equal((await call('zt_set_color', { zguid: filed, color: 'Green' })).color, 'green');
  assert.equal(noteJson(filed).color, 'green');
  // A refusal quotes the argument whole, a NUL in it included.
  const refused = await call('zt_set_color', { zguid: filed, color: 'red\u0000<rest>' });
  assert.equal(refused.ok, false);
  assert.ok(refused.error.includes('\u201cred\u0000<rest>\u201d is not a note colour.'), JSON.stringify(refused));
  assert.equal(noteJson(filed).color, 'green');
  assert.equal((await call('zt_trash', { zguid: filed })).trashed, true);
  assert.equal(noteJson(filed).trashed, true);
  assert.equal((await call('zt_trash', { zguid: filed, trashed: false })).trashed, false);
  assert.equal(noteJson(filed).trashed, false);
});

test('replace_text on a closed note rewrites note.md', async () => {
  const edited = await call('zt_replace_text', { zguid: filed.toLowerCase(), find: 'stamps', replace: 'envelopes' });
  assert.equal(edited.ok, true, JSON.stringify(edited));
  assert.deepEqual([edited.editor, edited.changed, edited.replaced, edited.undo], ['none', true, 1, undefined]);
  const md = readFileSync(noteFile(filed, 'note.md'), 'utf8');
  assert.ok(md.includes('- envelopes') && !md.includes('stamps'), md);
});

test('an edit to the shown note is one undo step there, and reaches note.md', async () => {
  const { zguid } = await call('zt_current_note');
  // The click puts the keyboard in the editor, where Ctrl+Z goes.
  const { id, size: [width, height] } = mainWindow();
  execFileSync('xdotool', ['mousemove', '--window', id, String(Math.round(width * 0.75)), String(Math.round(height * 0.7)), 'click', '1']);
  const before = (await call('zt_get_note', { zguid })).markdown;
  assert.ok(before.includes('Quetzalcoatl'), before);

  const edited = await call('zt_replace_text', { zguid, find: 'Quetzalcoatl', replace: 'Ocelot' });
  assert.equal(edited.ok, true, JSON.stringify(edited));
  assert.deepEqual([edited.editor, edited.undo, edited.changed], ['main', 'Script edit', true]);
  await awaitText(noteFile(zguid, 'note.md'), 'Ocelot');

  execFileSync('xdotool', ['key', 'ctrl+z']);
  const undone = await awaitNote(zguid, (n) => !n.markdown.includes('Ocelot'));
  assert.equal(undone.markdown, before);
});

test('a selection set by the tool is the one typed over', async () => {
  const { zguid } = await call('zt_current_note', { blocks: true });
  const note = await call('zt_get_note', { zguid, blocks: true });
  const block = note.blocks.find((b) => b.text.includes('Quetzalcoatl'));
  assert.ok(block, JSON.stringify(note.blocks));
  const whole = await call('zt_selection', { paragraph: block.index });
  assert.equal(whole.ok, true, JSON.stringify(whole));
  const word = await call('zt_selection', { zguid, location: whole.location + whole.text.indexOf('Quetzalcoatl'), length: 12 });
  assert.equal(word.text, 'Quetzalcoatl', JSON.stringify(word));

  execFileSync('xdotool', ['type', '--delay', '20', 'Axolotl']);
  const typed = await awaitNote(zguid, (n) => n.markdown.includes('Axolotl'));
  assert.ok(typed.markdown.includes('Axolotl') && !typed.markdown.includes('Quetzalcoatl'), typed.markdown);
});

test('create_note with "open" shows the new note in the main window', async () => {
  const made = await call('zt_create_note', { title: 'Pangolin field notes', markdown: 'Seen at dusk.', open: true });
  assert.equal(made.ok, true, JSON.stringify(made));
  assert.equal(made.open, 'main');
  assert.equal((await call('zt_current_note')).zguid, made.zguid);
});

test('open_note "detached" opens a window titled with the note', async () => {
  const listed = await call('zt_list_notes', { search: 'Pangolin' });
  const { zguid, title } = listed.notes[0];
  const opened = await call('zt_open_note', { zguid, window: 'detached' });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  assert.equal(opened.open, 'detached');
  const found = execFileSync('xdotool', ['search', '--sync', '--name', title], { encoding: 'utf8', timeout: 30000 });
  assert.ok(found.trim().length > 0);
});

test('create_sample_notes answers numbers', async () => {
  const added = await call('zt_create_sample_notes');
  assert.equal(added.ok, true, JSON.stringify(added));
  assert.equal(typeof added.created, 'number');
  assert.equal(typeof added.total, 'number');
});

test('SIGTERM ends the application with 0', async () => {
  app.expectedExit = true;
  const ended = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })));
  app.kill('SIGTERM');
  assert.deepEqual(await ended, { code: 0, signal: null });
});
