// End-to-end tests of the road of one tool call, from the official TypeScript SDK client
// through bv-mcp to bv-sandbox and back: what the console is sent (checked in its
// request log) and what the agent gets. They guard the envelope of a create, the replay
// of a confirmation sent twice, the previews built without the server, the arguments
// that must never reach the console, and the error results of a refused token and of a
// console that is gone.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test calls.test.mjs
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ADMIN,
  UNREACHABLE,
  binaries,
  connect,
  errorJSON,
  okJSON,
  previewOf,
  resultJSON,
  startSandbox,
  useSandbox,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TIMEOUT = { timeout: 120_000 };

const sandbox = useSandbox(sandboxPath);
let program;
beforeEach(async () => {
  // One program per test, started after the reset has restored the tokens; the log then
  // holds the test's own calls only.
  program = await connect(programPath, sandbox, { token: ADMIN });
  await sandbox.clearLog();
});
afterEach(async () => {
  await program?.client.close();
  program = undefined;
});

const call = (name, args) => program.client.callTool({ name, arguments: args });

async function userCount() {
  return Number((await sandbox.api('GET', '/adm/users?limit=1', ADMIN)).headers['x-total-count']);
}

test('a confirmed create answers 201 with the location and id of the new object', TIMEOUT, async () => {
  const args = { body: { name: 'dora', displayName: 'Dora Diaz' } };
  const count = await userCount();
  const preview = await previewOf(program.client, 'create_user', args);
  assert.equal(preview.preview.valid, true, 'the server dry run');
  assert.equal(preview.etag, undefined, 'a create is bound to no entity tag');
  assert.equal(await userCount(), count, 'the preview stored nothing');

  const envelope = okJSON(await call('create_user', { ...args, confirm: preview.confirmToken }));
  assert.deepEqual(Object.keys(envelope), ['status', 'body', 'etag', 'location', 'objectId']);
  assert.equal(envelope.status, 201);
  assert.equal(envelope.body.name, 'dora');
  assert.ok(envelope.objectId, 'the X-ObjectID header');
  assert.ok(envelope.location.endsWith(`/adm/users/${envelope.objectId}`), envelope.location);

  const stored = await sandbox.control('GET', `objects/adm/users/${envelope.objectId}`);
  assert.equal(stored.status, 200);
  assert.equal(stored.body.object.displayName, 'Dora Diaz');
  assert.equal(stored.body.etag, envelope.etag);
  // The console refuses a body member it does not know, so the 201 already says that
  // confirm stayed out of the body; its log shows the queries.
  assert.equal(stored.body.object.confirm, undefined, 'confirm is no member of the body');
  const posts = (await sandbox.requestLog()).filter((r) => r.method === 'POST' && r.path === '/api/v1/adm/users');
  assert.deepEqual(posts.map((r) => r.query), ['dryRun=true', '']);
  assert.equal(posts[0].idempotencyKey, '', 'the dry run carries no key');
  assert.match(posts[1].idempotencyKey, /^bvmcp-[0-9a-f]{32}$/);
});

test('the same confirmation sent twice is replayed under one Idempotency-Key', TIMEOUT, async () => {
  const args = { body: { name: 'emil', displayName: 'Emil Ek' } };
  const count = await userCount();
  const preview = await previewOf(program.client, 'create_user', args);
  const confirmed = { ...args, confirm: preview.confirmToken };

  const first = resultJSON(await call('create_user', confirmed));
  const replay = okJSON(await call('create_user', confirmed));
  assert.equal(first.status, 201);
  assert.equal(first.replayed, undefined);
  assert.equal(replay.replayed, true);
  assert.equal(replay.objectId, first.objectId);
  assert.deepEqual(replay.body, first.body);
  assert.equal(await userCount(), count + 1, 'one user made');

  const writes = (await sandbox.requestLog()).filter(
    (r) => r.method === 'POST' && r.path === '/api/v1/adm/users' && r.query === '',
  );
  assert.equal(writes.length, 2);
  assert.match(writes[0].idempotencyKey, /^bvmcp-[0-9a-f]{32}$/);
  assert.equal(writes[1].idempotencyKey, writes[0].idempotencyKey);
});

// Rows without the server's dry run: the preview describes the request, and only the
// confirmed call reaches the console.
for (const c of [
  {
    tool: 'add_shield_ban',
    args: { body: { address: '203.0.113.7', reason: 'e2e' } },
    request: { body: { address: '203.0.113.7', reason: 'e2e' }, method: 'POST', path: '/adm/shield/bans', query: {} },
    sent: { method: 'POST', path: '/api/v1/adm/shield/bans', query: '' },
  },
  {
    tool: 'clear_shield_bans',
    args: { includePermanent: true },
    request: { body: null, method: 'DELETE', path: '/adm/shield/bans', query: { includePermanent: ['true'] } },
    sent: { method: 'DELETE', path: '/api/v1/adm/shield/bans', query: 'includePermanent=true' },
  },
]) {
  test(`${c.tool} previews its request locally and sends only the confirmed write`, TIMEOUT, async () => {
    const preview = await previewOf(program.client, c.tool, c.args);
    assert.deepEqual(preview.preview, {
      note: 'this operation has no server side dry run; review the request before confirming',
      request: c.request,
    });
    assert.deepEqual(Object.keys(preview.preview), ['note', 'request']);
    assert.deepEqual(Object.keys(preview.preview.request), ['body', 'method', 'path', 'query']);
    assert.equal(preview.etag, undefined);
    assert.deepEqual(await sandbox.requestLog(), [], 'the preview sent nothing');

    const done = okJSON(await call(c.tool, { ...c.args, confirm: preview.confirmToken }));
    assert.ok(done.status < 300);
    const log = await sandbox.requestLog();
    assert.equal(log.length, 1, JSON.stringify(log));
    const { method, path, query, ifMatch, idempotencyKey } = log[0];
    assert.deepEqual({ method, path, query }, c.sent);
    assert.equal(ifMatch, '');
    assert.equal(idempotencyKey, '');
  });
}

test('a read ignores confirm and never sends it', TIMEOUT, async () => {
  const result = okJSON(await call('list_users', { limit: 2, confirm: 'v1.1.x.00' }));
  assert.equal(result.body.length, 2);
  const log = await sandbox.requestLog();
  assert.deepEqual(log.map((r) => [r.method, r.path, r.query]), [['GET', '/api/v1/adm/users', 'limit=2']]);
});

// Arguments that cannot make a route are refused before anything is sent: a dot segment
// would address another resource (/adm/users/.. is /adm).
for (const c of [
  { tool: 'get_user', args: { id: '..' }, text: 'the argument id must not be . or ..' },
  { tool: 'get_user', args: { id: ' . ' }, text: 'the argument id must not be . or ..' },
  { tool: 'delete_user', args: { id: '..' }, text: 'the argument id must not be . or ..' },
  { tool: 'delete_user', args: { id: '..', confirm: 'v1.1..00' }, text: 'the argument id must not be . or ..' },
  { tool: 'get_user', args: { id: '  ' }, text: 'the argument id must not be empty' },
  { tool: 'get_user', args: {}, text: 'the argument id is required' },
  { tool: 'list_users', args: { limit: { n: 1 } }, text: 'the argument limit must be a scalar or a list' },
]) {
  test(`${c.tool} ${JSON.stringify(c.args)} is refused with "${c.text}" and sends nothing`, TIMEOUT, async () => {
    const result = await call(c.tool, c.args);
    assert.equal(result.isError, true);
    assert.deepEqual(result.content, [{ type: 'text', text: c.text }]);
    assert.deepEqual(await sandbox.requestLog(), []);
  });
}

test('a token revoked while serving gives the 401 hint', TIMEOUT, async () => {
  assert.equal((await sandbox.control('DELETE', 'tokens/at_sandbox_admin')).status, 200);
  const refusal = errorJSON(await call('list_users', { limit: 1 }));
  assert.deepEqual(Object.keys(refusal), ['error', 'hint']);
  assert.equal(refusal.error.status, 401);
  assert.equal(refusal.error.code, 'webrest.auth.tokenRevoked');
  assert.equal(
    refusal.hint,
    'the token was refused: it may be expired, revoked, disabled by policy or presented on the wrong plane',
  );
});

test('a console that is gone gives the transport text, and the program keeps serving', TIMEOUT, async () => {
  const gone = await startSandbox(sandboxPath);
  const { client } = await connect(programPath, gone, { token: ADMIN });
  try {
    await gone.stop();
    const result = await client.callTool({ name: 'list_users', arguments: { limit: 1 } });
    assert.equal(result.isError, true);
    const text = result.content[0].text;
    assert.match(text, UNREACHABLE);
    assert.ok(!text.includes('/api/v1'), `the URL is not repeated: ${text}`);

    await client.ping();
    const names = (await client.listTools()).tools.map((t) => t.name);
    assert.ok(names.includes('list_users'), 'the tools stay as they were');
    const again = await client.callTool({ name: 'get_token_scope', arguments: {} });
    assert.equal(again.isError, true);
    assert.match(again.content[0].text, UNREACHABLE);
  } finally {
    await client.close();
    await gone.stop();
  }
});
