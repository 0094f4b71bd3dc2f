// The official MCP client (its SDK pinned by package-lock.json) against `wrenfolio --mcp-stdio`,
// with the stand-in application running on a data folder of this test's own.
// Environment: WRENFOLIO (the built program), WREN_HOST_FIXTURE (the stand-in application).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.WRENFOLIO;
const fixture = process.env.WREN_HOST_FIXTURE;
const dataFolder = mkdtempSync(join(tmpdir(), 'wren-mcp-client-'));
const mailbox = join(dataFolder, 'MCPBridge');
// The bridge waits up to 60 s, as long as the client's own default: give the client more.
const callOptions = { timeout: 120000 };

// The transport forwards only a few variables: the data folder and the sanitizers' settings
// must be passed on by name.
const childEnv = { ...getDefaultEnvironment(), WREN_DEV_DATA_DIR: dataFolder };
for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
  if (process.env[name] !== undefined) childEnv[name] = process.env[name];
}

const catalogue = JSON.parse(readFileSync(join(dirname(program), 'automation', 'WrenfolioMCPTools.json'), 'utf8')).tools;

let host;
let client;

function startHost() {
  return new Promise((resolve, reject) => {
    host = spawn(fixture, [], { env: { ...process.env, WREN_DEV_DATA_DIR: dataFolder }, stdio: ['ignore', 'pipe', 'inherit'] });
    host.once('error', reject);
    host.once('exit', (code) => reject(new Error(`the host fixture ended early (${code})`)));
    createInterface({ input: host.stdout }).once('line', (line) => {
      if (line.startsWith('ready ')) resolve();
      else reject(new Error(`unexpected line from the host fixture: ${line}`));
    });
  });
}

before(async () => {
  assert.ok(program && fixture, 'WRENFOLIO and WREN_HOST_FIXTURE name the built programs');
  await startHost();
  client = new Client({ name: 'wrenfolio-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: program, args: ['--mcp-stdio'], env: childEnv, stderr: 'pipe' }));
});

after(async () => {
  await client?.close();
  if (host && host.exitCode === null) {
    host.removeAllListeners('exit');
    const ended = new Promise((resolve) => host.once('exit', resolve));
    host.kill('SIGTERM');
    await ended;
  }
  rmSync(dataFolder, { recursive: true, force: true });
});

test('the server introduces itself', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'wrenfolio', title: 'Wrenfolio', version: '1.0 (2)' });
  assert.equal(client.getServerCapabilities().tools.listChanged, true);
});

test('every catalogue tool is listed in order, the readers marked read-only', async () => {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 21);
  assert.deepEqual(tools.map((t) => t.name), catalogue.map((t) => t.name));
  const readers = tools.filter((t) => t.annotations.readOnlyHint).map((t) => t.name);
  assert.equal(readers.length, 6);
  assert.deepEqual(readers, catalogue.filter((t) => !t.mutates).map((t) => t.name));
});

test('bad calls are refused with -32602', async () => {
  await assert.rejects(client.callTool({ name: 'zt_list_notes', arguments: { limit: 0 } }, undefined, callOptions),
    (error) => error.code === -32602);
  await assert.rejects(client.callTool({ name: 'zt_no_such_tool', arguments: {} }, undefined, callOptions),
    (error) => error.code === -32602);
});

test('commands reach the running application', async () => {
  const listed = await client.callTool({ name: 'zt_commands', arguments: {} }, undefined, callOptions);
  assert.equal(listed.isError, false);
  const answer = JSON.parse(listed.content[0].text);
  assert.equal(answer.ok, true);
  assert.equal(answer.commands.length, 21);

  const starred = await client.callTool({ name: 'zt_star', arguments: { zguid: 'AB12', starred: true } }, undefined, callOptions);
  assert.equal(starred.isError, true);
  assert.equal(JSON.parse(starred.content[0].text).control, false);
});

test('the host removes its record when it stops', async () => {
  host.removeAllListeners('exit');
  const ended = new Promise((resolve) => host.once('exit', (code, signal) => resolve({ code, signal })));
  host.kill('SIGTERM');
  assert.deepEqual(await ended, { code: 0, signal: null });
  assert.deepEqual(readdirSync(mailbox).filter((name) => name.endsWith('.alive')), []);
});
