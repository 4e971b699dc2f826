// End-to-end tests of serving MCP over Streamable HTTP (--listen): the official
// TypeScript SDK client, and plain fetch where the client would not misbehave, against
// bv-mcp processes that share one sandbox. They guard what only the whole program shows:
// that each bearer token gets its own tools and its own site's data, side by side; that a
// confirmation token crosses replicas only with a shared key and never crosses callers;
// that a scope changed on the console reaches every session of that token, and only
// those, on their GET streams; that the person's confirmation works over HTTP; the
// refusals of the transport (401, 403, 404, 413) and the health path; the end of idle and
// deleted sessions; and that a stop lets a call in flight finish before the exit.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test http.test.mjs
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ElicitRequestSchema, ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import {
  ADMIN,
  READONLY,
  SA,
  SANITIZED,
  binaries,
  errorJSON,
  eventually,
  okJSON,
  previewOf,
  programArgs,
  streamUntil,
  useSandbox,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TIMEOUT = { timeout: 60_000 };

// The refusals' texts, as the program words them.
const NO_CREDENTIAL = 'no credential: send Authorization: Bearer with an automation token';
const NOT_A_TOKEN = 'the credential is not an automation token';
const REFUSED_TOKEN = 'the console does not accept this automation token for this plane';
const NO_MATCH =
  'the confirmation does not match these arguments or has expired: call the tool again without confirm to get a fresh preview';
const BOUND_WARNING = 'confirmation tokens are bound to this process';
const HINT_403 = "the token's scopes do not allow this; the tool list is being refreshed";
// tools::Registry::kWakeSpacing.
const WAKE_SPACING_MS = 5_000;

const sandbox = useSandbox(sandboxPath);

const clients = [];
const listeners = [];
afterEach(async () => {
  for (const c of clients.splice(0)) await c.close().catch(() => {});
  for (const l of listeners.splice(0)) await l.stop();
});

// Starts bv-mcp listening on a free loopback port against the sandbox, with no token of
// its own; resolves once it says where it listens.
async function listen(extra = []) {
  const child = spawn(programPath, programArgs(sandbox, 'adm', ['--listen', '127.0.0.1:0', ...extra]), {
    env: { PATH: process.env.PATH },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  const l = {
    child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited;
      }
    },
  };
  listeners.push(l);
  const text = await streamUntil(child.stderr, l.stderr, /listen="http:\/\/127\.0\.0\.1:\d+\/mcp"/);
  l.url = /listen="([^"]+)"/.exec(text)[1];
  return l;
}

// An SDK client of `token` in a session of its own at `url`. With `onElicit` it declares
// elicitation and answers the program's questions; `fetch` replaces the transport's.
async function open(url, token, { onElicit, fetch } = {}) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    ...(fetch && { fetch }),
  });
  const client = new Client(
    { name: 'bv-e2e-http', version: '0.0.0' },
    onElicit ? { capabilities: { elicitation: {} } } : {},
  );
  if (onElicit) client.setRequestHandler(ElicitRequestSchema, onElicit);
  await client.connect(transport);
  clients.push(client);
  // Every list_changed this session receives, counted.
  const changed = { count: 0 };
  let wake;
  changed.next = new Promise((r) => (wake = r));
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
    changed.count++;
    wake();
  });
  return {
    client,
    transport,
    changed,
    call: (name, args = {}) => client.callTool({ name, arguments: args }),
    names: async () => (await client.listTools()).tools.map((t) => t.name),
  };
}

// A plain request to the listener; resolves to {status, headers, body} with the body as
// JSON when it is.
async function raw(url, { method = 'POST', token, session, origin, headers = {}, body } = {}) {
  const h = { accept: 'application/json, text/event-stream', ...headers };
  if (token) h.authorization = `Bearer ${token}`;
  if (session) h['mcp-session-id'] = session;
  if (origin) h.origin = origin;
  if (body !== undefined) h['content-type'] = 'application/json';
  const res = await fetch(url, { method, headers: h, body: typeof body === 'string' ? body : body && JSON.stringify(body) });
  const text = await res.text();
  let parsed = text;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    // an event stream or plain text: kept as it came
  }
  return { status: res.status, headers: res.headers, body: parsed };
}

const INITIALIZE = {
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bv-e2e-raw', version: '0.0.0' } },
};
const PING = { jsonrpc: '2.0', id: 2, method: 'ping' };

// A token of the sandbox's console added for a test: `like` names the token whose members
// it copies, `change` what differs.
async function addToken(id, secret, like, change = {}) {
  const all = (await sandbox.control('GET', 'tokens')).body;
  const base = all.find((t) => t.id === like);
  const made = await sandbox.control('PUT', `tokens/${id}`, { ...base, secret, id, name: id, ...change });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  return secret;
}

async function someUser(n = 0) {
  const list = await sandbox.api('GET', `/adm/users?limit=${n + 1}`, ADMIN);
  const id = list.body[n].id;
  return { id, ...(await stored(id)) };
}
async function stored(id) {
  const got = await sandbox.control('GET', `objects/adm/users/${id}`);
  return { etag: got.body.etag, object: got.body.object };
}
// The writes (not dry runs) the console received.
async function writes() {
  return (await sandbox.requestLog()).filter((r) => r.method !== 'GET' && r.query === '');
}

function keyFile() {
  const path = join(mkdtempSync(join(tmpdir(), 'bv-e2e-key-')), 'confirm.key');
  writeFileSync(path, randomBytes(48));
  return path;
}

test('tokens of different scopes in parallel sessions see their own tools and their own site', TIMEOUT, async () => {
  const US = await addToken('at_e2e_us', 'bvat_e2e_us', 'at_sandbox_admin', { vsite: 'ftp-us', view: [], edit: ['Users'] });
  const l = await listen();
  const tokens = [ADMIN, READONLY, US];
  const sessions = await Promise.all(tokens.map((t) => open(l.url, t)));
  const [admin, readonly, us] = await Promise.all(sessions.map((s) => s.names()));
  const listed = await Promise.all(sessions.map((s) => s.call('list_users', { limit: 5 })));
  const direct = await Promise.all(tokens.map((t) => sandbox.api('GET', '/adm/users?limit=5', t)));

  for (const name of ['list_users', 'update_user', 'create_user', 'list_vfs', 'update_vfs']) {
    assert.ok(admin.includes(name), `admin: ${name}`);
  }
  for (const name of ['update_user', 'create_user', 'update_vfs']) assert.ok(!readonly.includes(name), `read-only: ${name}`);
  assert.ok(readonly.includes('list_users') && readonly.includes('list_vfs'));
  assert.ok(readonly.every((n) => admin.includes(n)), 'read-only offers nothing the admin lacks');
  for (const name of ['list_users', 'update_user']) assert.ok(us.includes(name), `ftp-us: ${name}`);
  for (const name of ['list_vfs', 'update_vfs']) assert.ok(!us.includes(name), `ftp-us: ${name}`);

  const envelopes = listed.map(okJSON);
  envelopes.forEach((e, i) => assert.deepEqual(e.body.map((u) => u.id), direct[i].body.map((u) => u.id), tokens[i]));
  assert.deepEqual(envelopes.map((e) => e.total), [120, 120, 24]);
  assert.notDeepEqual(envelopes[2].body.map((u) => u.id), envelopes[0].body.map((u) => u.id));
});

test('a preview confirmed on a replica with the same key writes; elsewhere or by another caller it writes nothing', TIMEOUT, async () => {
  const TWIN = await addToken('at_e2e_twin', 'bvat_e2e_twin', 'at_sandbox_admin');
  const shared = keyFile();
  const [a, b, otherKey, noKey] = await Promise.all([
    listen(['--confirm-key-file', shared]),
    listen(['--confirm-key-file', shared]),
    listen(['--confirm-key-file', keyFile()]),
    listen(),
  ]);
  assert.ok(!a.stderr().includes(BOUND_WARNING));
  assert.ok(noKey.stderr().includes(BOUND_WARNING), noKey.stderr());

  const user = await someUser();
  const args = { id: user.id, body: { email: 'replica@example.com' } };
  const preview = await previewOf((await open(a.url, ADMIN)).client, 'update_user', args);
  const confirmed = { ...args, confirm: preview.confirmToken };
  await sandbox.clearLog();

  for (const c of [
    { who: 'a replica with another key file', url: otherKey.url, token: ADMIN },
    { who: 'a replica with a key of its own', url: noKey.url, token: ADMIN },
    { who: 'another caller of the same scope on the same replica', url: a.url, token: TWIN },
    { who: 'another caller of the same scope on the replica with the key', url: b.url, token: TWIN },
  ]) {
    const result = await (await open(c.url, c.token)).call('update_user', confirmed);
    assert.equal(result.isError, true, c.who);
    assert.equal(result.content[0].text, NO_MATCH, c.who);
  }
  assert.deepEqual(await writes(), [], 'no refused confirmation reached the console');
  assert.equal((await stored(user.id)).etag, user.etag);

  const done = okJSON(await (await open(b.url, ADMIN)).call('update_user', confirmed));
  assert.equal(done.status, 200);
  assert.equal(done.body.email, 'replica@example.com');
  assert.deepEqual(
    (await writes()).map((w) => [w.method, w.path, w.ifMatch]),
    [['PATCH', `/api/v1/adm/users/${user.id}`, user.etag]],
    'one write, bound to the tag of the preview',
  );
});

// Records the text of every GET event stream a transport opens, to tell which stream a
// line came on.
function streamRecorder() {
  let text = '';
  const decoder = new TextDecoder();
  return {
    text: () => text,
    async fetch(url, init) {
      const res = await fetch(url, init);
      if ((init?.method ?? 'GET') !== 'GET' || !res.ok || !res.body) return res;
      const body = res.body.pipeThrough(
        new TransformStream({
          transform(chunk, out) {
            text += decoder.decode(chunk, { stream: true });
            out.enqueue(chunk);
          },
        }),
      );
      return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
    },
  };
}

test("a scope changed on the console reaches every session of that token, and only those, on the GET stream", TIMEOUT, async () => {
  const VFS = await addToken('at_e2e_vfs', 'bvat_e2e_vfs', 'at_sandbox_admin', { view: [], edit: ['VFS'] });
  const l = await listen();
  const recorder = streamRecorder();
  const [one, two, other] = await Promise.all([
    open(l.url, VFS, { fetch: recorder.fetch }),
    open(l.url, VFS),
    open(l.url, ADMIN),
  ]);
  const before = await one.names();
  assert.ok(before.includes('list_vfs') && !before.includes('update_user'));
  await other.names();
  // A refusal within the spacing of the scope read at the token's admission is not taken
  // for a change of scope: the refresh it wakes comes only after that.
  await sleep(WAKE_SPACING_MS);

  const moved = await sandbox.control('PATCH', 'tokens/at_e2e_vfs', { edit: ['Users'] });
  assert.equal(moved.status, 200, JSON.stringify(moved.body));
  const refused = errorJSON(await one.call('list_vfs'));
  assert.equal(refused.error.status, 403);
  assert.equal(refused.hint, HINT_403);

  await Promise.all([one.changed.next, two.changed.next]);
  for (const s of [one, two]) {
    const after = await s.names();
    assert.ok(after.includes('update_user'), 'the new area is offered');
    assert.ok(!after.includes('list_vfs'), 'the old one is withdrawn');
  }
  assert.match(recorder.text(), /"method":"notifications\/tools\/list_changed"/);
  assert.equal(other.changed.count, 0, "another token's session is not told");
  assert.ok((await other.names()).includes('list_vfs'));
});

test("the person confirms over HTTP: an approval writes, a refusal does not, and a host that cannot ask gets no such tool", TIMEOUT, async () => {
  const l = await listen(['--confirm', 'human']);
  const user = await someUser();
  const asked = [];
  const answering = (answer) => async (request) => {
    asked.push(request.params.message);
    return answer;
  };
  const approving = await open(l.url, ADMIN, { onElicit: answering({ action: 'accept', content: { approve: true } }) });
  const declining = await open(l.url, ADMIN, { onElicit: answering({ action: 'decline' }) });
  const cannotAsk = await open(l.url, ADMIN);

  const tools = (await approving.client.listTools()).tools;
  const update = tools.find((t) => t.name === 'update_user');
  assert.equal(update.inputSchema.properties.confirm, undefined, 'no confirmation token to pass');
  const withheld = await cannotAsk.names();
  assert.ok(!withheld.includes('update_user'), 'withheld from a host that cannot ask');
  assert.ok(withheld.includes('get_user'), 'reads stay');
  await sandbox.clearLog();

  const done = okJSON(await approving.call('update_user', { id: user.id, body: { email: 'approved@example.com' } }));
  assert.equal(done.status, 200);
  assert.equal(asked.length, 1);
  assert.match(asked[0], /^Confirm this change on Brimvale Server, virtual site ftp-eu\.\nTool: update_user\n/);
  const after = await stored(user.id);
  assert.equal(after.object.email, 'approved@example.com');

  const declined = okJSON(await declining.call('update_user', { id: user.id, body: { email: 'declined@example.com' } }));
  assert.deepEqual(declined, { reason: 'the person declined the change', status: 'declined', tool: 'update_user' });
  assert.equal(asked.length, 2);
  assert.equal((await writes()).length, 1, 'only the approved write was sent');
  assert.equal((await stored(user.id)).etag, after.etag);
});

test('refusals of the transport', TIMEOUT, async () => {
  const l = await listen(['--allowed-origins', 'https://console.example']);
  const big = JSON.stringify({ ...PING, params: { pad: 'x'.repeat(4 << 20) } });
  for (const c of [
    { what: 'no Authorization', status: 401, message: NO_CREDENTIAL },
    { what: 'a Basic credential', headers: { authorization: 'Basic YWRtaW46YWRtaW4=' }, status: 401, message: NO_CREDENTIAL },
    { what: 'a bearer that is no automation token', headers: { authorization: 'Bearer abc' }, status: 401, message: NOT_A_TOKEN },
    { what: 'a token the console refuses', token: 'bvat_nobody', status: 401, message: REFUSED_TOKEN },
    { what: 'a token of the other plane', token: SA, status: 401, message: REFUSED_TOKEN },
    { what: 'a foreign Origin', token: ADMIN, origin: 'https://evil.example', status: 403, message: /origin is not allowed/ },
    { what: 'an unknown session', token: ADMIN, session: 'f'.repeat(32), body: PING, status: 404, message: 'session not found' },
    { what: 'a body over 4 MiB', token: ADMIN, body: big, status: 413, message: /larger than 4194304 bytes/ },
  ]) {
    const got = await raw(l.url, { body: INITIALIZE, ...c });
    assert.equal(got.status, c.status, `${c.what}: ${JSON.stringify(got.body)}`);
    assert.equal(got.body.jsonrpc, '2.0', c.what);
    assert.equal(got.body.id, null, c.what);
    if (typeof c.message === 'string') assert.equal(got.body.error.message, c.message, c.what);
    else assert.match(got.body.error.message, c.message, c.what);
    if (c.status === 401) assert.match(got.headers.get('www-authenticate') ?? '', /^Bearer\b/, c.what);
    assert.equal(got.headers.get('mcp-session-id'), null, `${c.what}: no session`);
  }

  const allowed = await raw(l.url, { token: ADMIN, origin: 'https://console.example', body: INITIALIZE });
  assert.equal(allowed.status, 200, 'an allowed origin is served');
  assert.equal(allowed.headers.get('access-control-allow-origin'), 'https://console.example');

  const health = await raw(new URL('/healthz', l.url), { method: 'GET' });
  assert.deepEqual([health.status, health.body], [200, { status: 'ok' }]);
});

test("another token's requests on a session are answered as for an unknown one, and the session goes on", TIMEOUT, async () => {
  const l = await listen();
  const owner = await open(l.url, ADMIN);
  const session = owner.transport.sessionId;
  assert.match(session, /^[0-9a-f]{32}$/);
  for (const method of ['POST', 'GET', 'DELETE']) {
    const got = await raw(l.url, { method, token: READONLY, session, body: method === 'POST' ? PING : undefined });
    assert.equal(got.status, 404, method);
    assert.equal(got.body.error.message, 'session not found', method);
  }
  assert.ok((await owner.names()).includes('update_user'));
  assert.deepEqual(await owner.client.ping(), {});
});

test('a session unused for longer than --session-idle ends, one in use does not', TIMEOUT, async () => {
  const l = await listen(['--session-idle', '1s']);
  const [idle, busy] = await Promise.all([open(l.url, ADMIN), open(l.url, ADMIN)]);
  const idleId = idle.transport.sessionId;
  const end = Date.now() + 2_500;
  while (Date.now() < end) {
    await busy.client.ping();
    await sleep(300);
  }
  const got = await raw(l.url, { token: ADMIN, session: idleId, body: PING });
  assert.equal(got.status, 404, JSON.stringify(got.body));
  await assert.rejects(idle.client.ping(), (e) => e.code === 404);
  assert.deepEqual(await busy.client.ping(), {});
});

test('a session its client deleted is gone', TIMEOUT, async () => {
  const l = await listen();
  const s = await open(l.url, ADMIN);
  const id = s.transport.sessionId;
  await s.transport.terminateSession();
  const got = await raw(l.url, { token: ADMIN, session: id, body: PING });
  assert.equal(got.status, 404, JSON.stringify(got.body));
  assert.equal(got.body.error.message, 'session not found');
});

test('SIGTERM lets a call in flight finish and ends the program with 0', TIMEOUT, async () => {
  const l = await listen();
  const s = await open(l.url, ADMIN);
  await sandbox.addFault({ method: 'GET', path: '/adm/users', mode: 'slow', delayMs: 1_500, times: 1 });
  const pending = s.call('list_users', { limit: 2 });
  await eventually('the slow request to reach the console', async () => (await sandbox.pendingFaults()).length === 0, { every: 20 });
  const stopped = Date.now();
  l.child.kill('SIGTERM');
  const envelope = okJSON(await pending);
  assert.equal(envelope.status, 200);
  assert.equal(envelope.body.length, 2);
  assert.deepEqual(await l.exited, { code: 0, signal: null }, l.stderr());
  const took = Date.now() - stopped;
  assert.ok(took < (SANITIZED ? 30_000 : 10_000), `${took} ms to exit`);
});
