// End-to-end tests of bv-mcp against a console that misbehaves: refused connections,
// answers cut or reset halfway, bodies that are no JSON, a redirect, answers at and just
// over the size the program accepts, an answer too large for a host to take in one
// message, an answer that comes too late, a published API description that cannot be
// used, and a storm of refusals. Each ends in the result or start-up line the agent and
// the operator rely on, and the program goes on serving: the next call after the fault
// is answered as usual.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test faults.test.mjs
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ADMIN,
  SANITIZED,
  UNREACHABLE,
  binaries,
  connect,
  connectWith,
  errorJSON,
  okJSON,
  programArgs,
  spawnProgram,
  startSandbox,
  streamUntil,
  toolCall,
  useSandbox,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TIMEOUT = { timeout: SANITIZED ? 900_000 : 120_000 };
const TOO_LARGE = new RegExp(
  '^the answer is (\\d+) bytes, more than the 8388608 bytes a host takes in one message, ' +
    'so it was not sent; ask for less, such as one object or a narrower request$',
);
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const pinned = JSON.parse(readFileSync(join(root, 'src/spec/pinned/openapi.json'), 'utf8'));
// The console closes connections that stay idle for a few seconds; a control call
// written into one it has just closed fails (EPIPE), so every call opens its own.
https.globalAgent = new https.Agent({ keepAlive: false });

const sandbox = useSandbox(sandboxPath);
let program;
afterEach(async () => {
  await program?.client.close();
  program = undefined;
});

const call = (name, args) => program.client.callTool({ name, arguments: args });
async function start() {
  program = await connect(programPath, sandbox, { token: ADMIN });
  await sandbox.clearLog();
}

// The call after a fault: the program still serves, over a connection of its own choosing.
async function servesOn() {
  const envelope = okJSON(await call('list_users', { limit: 2 }));
  assert.equal(envelope.status, 200);
  assert.equal(envelope.body.length, 2);
}

// One fault on the read of list_users, used once; what the agent gets for it.
for (const c of [
  {
    name: 'an answer reset halfway',
    fault: { mode: 'reset' },
    check: (result) => {
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, UNREACHABLE);
    },
  },
  {
    name: 'an answer cut halfway',
    fault: { mode: 'cut' },
    check: (result) => {
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, UNREACHABLE);
    },
  },
  {
    name: 'a 200 whose body is no JSON',
    fault: { mode: 'garbage' },
    // The body as text: the bytes that are no UTF-8 cannot reach the agent as they are.
    check: (result) => {
      const envelope = okJSON(result);
      assert.deepEqual(Object.keys(envelope), ['status', 'body']);
      assert.equal(envelope.status, 200);
      assert.equal(typeof envelope.body, 'string');
      assert.ok(envelope.body.includes(' garbage '), envelope.body);
      assert.ok(envelope.body.endsWith('<html>not json'), envelope.body);
      assert.ok(result.content[0].text.includes('<html>'), 'no HTML escaping');
    },
  },
  {
    name: 'a 302 to elsewhere',
    // To the console itself, where a request that followed it would be logged (the
    // faulted one is not).
    fault: () => ({ mode: 'redirect', location: `${sandbox.url}/api/v1/adm/users/u-moved` }),
    check: (result, log) => {
      assert.deepEqual(okJSON(result), { status: 302, location: `${sandbox.url}/api/v1/adm/users/u-moved` });
      assert.deepEqual(log, [], 'the redirect is not followed');
    },
  },
  {
    name: 'a 503 refusal',
    fault: { mode: 'status', status: 503 },
    check: (result) => {
      const refusal = errorJSON(result);
      assert.deepEqual(Object.keys(refusal), ['error'], 'no hint for this status');
      assert.equal(refusal.error.status, 503);
      assert.equal(refusal.error.code, 'webrest.server.unavailable');
    },
  },
]) {
  test(`${c.name} ends as its result says, and the next call is answered`, TIMEOUT, async () => {
    await start();
    const fault = typeof c.fault === 'function' ? c.fault() : c.fault;
    await sandbox.addFault({ method: 'GET', path: '/adm/users', times: 1, ...fault });
    const result = await call('list_users', { limit: 2 });
    c.check(result, await sandbox.requestLog());
    assert.deepEqual(await sandbox.pendingFaults(), [], 'the fault was met');
    if (result.isError) assert.ok(!result.content[0].text.includes('/api/v1'), 'the URL is not repeated');
    await servesOn();
  });
}

test('a console whose port is closed gives the transport text until it listens again', TIMEOUT, async () => {
  // Plain HTTP, allowed on the local machine, lets a new console take over the port
  // without a certificate the program would not trust.
  let local = await startSandbox(sandboxPath, ['--http']);
  const args = ['--server', local.url, '--plane', 'adm'];
  const port = new URL(local.url).port;
  program = await connectWith(programPath, args, { BV_MCP_TOKEN: ADMIN });
  try {
    await servesOn();
    await local.stop();
    for (const tool of ['list_users', 'get_token_scope']) {
      const result = await call(tool, tool === 'list_users' ? { limit: 2 } : {});
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, UNREACHABLE);
      assert.ok(!result.content[0].text.includes('/api/v1'), result.content[0].text);
    }
    local = await startSandbox(sandboxPath, ['--http', '--port', port]);
    await servesOn();
  } finally {
    // The program first: the console waits out the connections it keeps open.
    await program.client.close();
    program = undefined;
    await local.stop();
  }
});

// Console answers of exactly the size the program reads and one byte more: one user made
// that large, in pieces below the console's own limit on a request body. The first is
// read whole, then found too large for a host; the second is refused while it is read.
test('an answer of 32 MiB is read but not sent on, one of 32 MiB and a byte is refused', TIMEOUT, async () => {
  const LIMIT = 32 * 1024 * 1024;
  const { body: [user] } = await sandbox.api('GET', '/adm/users?limit=1', ADMIN);
  const patch = async (change) => {
    const r = await sandbox.control('PATCH', `objects/adm/users/${user.id}`, change);
    assert.equal(r.status, 200, JSON.stringify(r.body).slice(0, 300));
  };
  const size = async () => Number((await sandbox.api('GET', `/adm/users/${user.id}`, ADMIN)).headers['content-length']);
  for (let i = 0; i < 4; i++) await patch({ metadata: { [`pad${i}`]: 'x'.repeat(7 << 20) } });
  // The answer grows by exactly the characters added to its empty description.
  const pad = LIMIT - (await size());
  await patch({ description: 'x'.repeat(pad) });
  assert.equal(await size(), LIMIT);

  // A host of its own reads the answers: a line of 32 MiB sent by mistake ends this test
  // with a failed check, where the SDK client would end the program.
  const p = spawnProgram(programPath, programArgs(sandbox, 'adm'), { BV_MCP_TOKEN: ADMIN });
  try {
    await p.initialize();
    p.send(toolCall('whole', 'get_user', { id: user.id }));
    const [whole] = await p.answers(['whole']);
    assert.equal(whole.result?.isError, true, JSON.stringify(whole).slice(0, 300));
    const sent = TOO_LARGE.exec(whole.result.content[0].text);
    assert.ok(sent, whole.result.content[0].text);
    assert.ok(Number(sent[1]) > LIMIT, 'the whole object was read');

    await patch({ description: 'x'.repeat(pad + 1) });
    p.send(toolCall('over', 'get_user', { id: user.id }));
    // Past the padded user, who comes first in the list.
    p.send(toolCall('after', 'list_users', { limit: 2, offset: 1 }));
    const [over, next] = await p.answers(['over', 'after']);
    assert.equal(over.result.isError, true);
    assert.equal(
      over.result.content[0].text,
      'the server could not be reached: the answer is larger than the adapter accepts',
    );
    assert.equal(okJSON(next.result).body.length, 2, 'the next call is answered');
    p.child.stdin.end();
    assert.deepEqual(await p.exited, { code: 0, signal: null });
  } finally {
    p.child.kill();
  }
});

// An answer under the SDK client's own limit of 10 MiB, but over the 8 MiB the program
// sends in one line: one user made that large in two pieces, each below the console's
// limit on a request body.
test('an answer over 8 MiB becomes an error result with its size, and the next call is answered', TIMEOUT, async () => {
  await start();
  const { body: [user] } = await sandbox.api('GET', '/adm/users?limit=1', ADMIN);
  for (const change of [{ metadata: { pad: 'x'.repeat(5 << 20) } }, { description: 'x'.repeat(4 << 20) }]) {
    const r = await sandbox.control('PATCH', `objects/adm/users/${user.id}`, change);
    assert.equal(r.status, 200, JSON.stringify(r.body).slice(0, 300));
  }
  const size = Number((await sandbox.api('GET', `/adm/users/${user.id}`, ADMIN)).headers['content-length']);
  assert.ok(size > 9 << 20 && size < 10 << 20, `the console's answer is ${size} bytes`);

  const result = await call('get_user', { id: user.id });
  assert.equal(result.isError, true);
  assert.equal(result.content.length, 1);
  const sent = TOO_LARGE.exec(result.content[0].text);
  assert.ok(sent, result.content[0].text);
  assert.ok(Number(sent[1]) > size, `${sent[1]} bytes: the line holds the console's answer`);

  // The padded user comes first in the list.
  await program.client.ping();
  const next = okJSON(await call('list_users', { limit: 2, offset: 1 }));
  assert.equal(next.body.length, 2, 'the next call is answered');
});

// A description that Parse refuses, or no description at all, counts as not published:
// start-up goes on with every tool of the scope.
const NOT_PUBLISHED = new RegExp(
  'INF > .*comment="the server does not publish its specification; ' +
    'the tool table of specification 8\\.10\\.0 is used as pinned"',
);
let allTools;
for (const c of [
  {
    name: 'with an operationId used twice',
    document: () => {
      const doc = structuredClone(pinned);
      doc.paths['/adm/users/{id}'].get.operationId = doc.paths['/adm/users'].get.operationId;
      return doc;
    },
  },
  { name: 'that is a JSON array', document: () => [pinned] },
  { name: 'answered with a body that is no JSON', fault: { mode: 'garbage' } },
  { name: 'cut halfway', fault: { mode: 'cut' } },
  { name: 'answered with a 302', fault: { mode: 'redirect' } },
  { name: 'answered with a 500', fault: { mode: 'status', status: 500 } },
]) {
  test(`a published description ${c.name} counts as not published`, TIMEOUT, async () => {
    if (!allTools) {
      // Every tool of the scope, as a description equal to the pinned one offers them.
      await start();
      allTools = (await program.client.listTools()).tools.map((t) => t.name);
      await program.client.close();
    }
    if (c.document) {
      const r = await sandbox.control('PUT', 'openapi', { serve: true, document: c.document() });
      assert.equal(r.status, 200, JSON.stringify(r.body));
    } else {
      await sandbox.addFault({ method: 'GET', path: '/openapi.json', times: 1, ...c.fault });
    }
    await start();
    await streamUntil(program.transport.stderr, program.stderr, NOT_PUBLISHED);
    // The full scope's list is over what many hosts take, which is warned of; nothing else is.
    const lines = program.stderr().split('\n').filter((l) => !l.includes('the tool list is larger than many hosts take'));
    assert.doesNotMatch(lines.join('\n'), /WRN|ERR/);
    assert.deepEqual((await program.client.listTools()).tools.map((t) => t.name), allTools);
    await servesOn();
  });
}

test('200 calls refused with 403 within a moment lead to one scope read', TIMEOUT, async () => {
  await start();
  const before = (await program.client.listTools()).tools.map((t) => t.name);
  await sandbox.addFault({ method: 'GET', path: '/adm/users', mode: 'status', status: 403 });
  const results = await Promise.all(Array.from({ length: 200 }, () => call('list_users', { limit: 1 })));
  for (const result of results) {
    const refusal = errorJSON(result);
    assert.equal(refusal.error.status, 403);
    assert.equal(refusal.hint, "the token's scopes do not allow this; the tool list is being refreshed");
  }
  // The start-up's own activation, then the one refresh the refusals woke.
  await streamUntil(program.transport.stderr, program.stderr, /(tool list applied[^]*){2}/);
  await program.client.ping();
  const scopeReads = (await sandbox.requestLog()).filter((r) => r.path === '/api/v1/adm/automation-tokens/self');
  assert.equal(scopeReads.length, 1, 'one scope read for the whole storm');
  assert.deepEqual((await program.client.listTools()).tools.map((t) => t.name), before, 'the scope is unchanged');
  assert.equal((await sandbox.control('DELETE', 'faults')).status, 200);
  await servesOn();
});

// Kept last: the console's thread sleeps on after the program has given up.
test('an answer slower than the time limit of 30 s gives the transport text', TIMEOUT, async () => {
  await start();
  await sandbox.addFault({ method: 'GET', path: '/adm/users', mode: 'slow', delayMs: 31_000, times: 1 });
  const started = Date.now();
  const result = await call('list_users', { limit: 2 });
  const waited = Date.now() - started;
  assert.equal(result.isError, true);
  assert.match(result.content[0].text, UNREACHABLE);
  assert.match(result.content[0].text, /timed out|time-?out|deadline/i);
  assert.ok(waited >= 29_000, `gave up after ${waited} ms`);
  await servesOn();
});
