// End-to-end tests of bv-mcp against bv-sandbox, driven by the official TypeScript SDK
// client as an MCP host drives the program. They guard what unit tests cannot: that the
// program starts against a console over verified TLS, reads the token's scope and offers
// the tools it allows, that a scope changed on the console while serving reaches the
// host as list_changed and a new list, that the host's client accepts every answer, that
// the two-step write runs the server's dry run and then the write conditional on the
// entity tag, that a change in between comes back as the 412 hint, and the exit codes of
// start-up.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test program.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  ADMIN,
  READONLY,
  SA,
  binaries,
  connect,
  errorJSON,
  okJSON,
  previewOf,
  programArgs,
  resultJSON,
  runProgram,
  useSandbox,
  watchTools,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

// For the tests that wait for an event of the program: a bound instead of a hang.
const WAITS = { timeout: 120_000 };

const sandbox = useSandbox(sandboxPath);

async function findUser(name) {
  const { body } = await sandbox.api('GET', '/adm/users?limit=1000', ADMIN);
  return body.find((u) => u.name === name);
}

test('start-up reads the scope over verified TLS and offers the tools it allows', async () => {
  const { client, stderr } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'bv-mcp', version: '1.0.0' });
    assert.ok(client.getServerCapabilities().tools, 'tools are a capability');
    const { tools } = await client.listTools();
    assert.ok(tools.length > 100, `${tools.length} tools`);
    for (const t of tools) {
      assert.match(t.name, /^[a-z]+(_[a-z]+)*$/);
      assert.equal(t.inputSchema.type, 'object', t.name);
    }
    const names = tools.map((t) => t.name);
    for (const name of ['list_users', 'get_user', 'update_user', 'get_token_scope']) {
      assert.ok(names.includes(name), name);
    }
    assert.ok(!names.includes('list_vsites'), 'no tool of the other plane');

    const log = (await sandbox.requestLog());
    const scope = log.find((r) => r.path === '/api/v1/adm/automation-tokens/self');
    assert.ok(scope, 'the scope was read');
    assert.equal(scope.method, 'GET');
    assert.equal(scope.status, 200);
    assert.ok(scope.authorization);
    assert.equal(scope.userAgent, 'bv-mcp/1.0.0');
  } finally {
    await client.close();
  }
  assert.doesNotMatch(stderr(), /ERR/);
});

test('a read-only token is offered reads only, a subset of the full list', async () => {
  const full = await connect(programPath, sandbox, { token: ADMIN });
  const fullNames = (await full.client.listTools()).tools.map((t) => t.name);
  await full.client.close();

  const ro = await connect(programPath, sandbox, { token: READONLY });
  const { tools } = await ro.client.listTools();
  await ro.client.close();
  assert.ok(tools.length > 0 && tools.length < fullNames.length, `${tools.length} of ${fullNames.length}`);
  for (const t of tools) {
    assert.ok(fullNames.includes(t.name), t.name);
    assert.equal(t.annotations?.readOnlyHint, true, t.name);
  }

  // The program's own --read-only has the same effect with a token that may write.
  const flag = await connect(programPath, sandbox, { token: ADMIN, extra: ['--read-only'] });
  const flagNames = (await flag.client.listTools()).tools.map((t) => t.name);
  await flag.client.close();
  assert.deepEqual(flagNames, tools.map((t) => t.name));
});

test('the SuperAdmin plane offers its own tools, the service actions only to a token that may run them', async () => {
  const plain = await sandbox.control('PUT', 'tokens/at_e2e_sa_plain', {
    secret: 'bvat_e2e_sa_plain',
    id: 'at_e2e_sa_plain',
    name: 'superadmin without service actions',
    plane: 'sa',
    owner: 'root',
    serviceActions: false,
  });
  assert.equal(plain.status, 200, JSON.stringify(plain.body));

  const listFor = async (token) => {
    const { client } = await connect(programPath, sandbox, { plane: 'sa', token });
    try {
      return (await client.listTools()).tools;
    } finally {
      await client.close();
    }
  };
  const withActions = await listFor(SA);
  const without = await listFor('bvat_e2e_sa_plain');
  const names = withActions.map((t) => t.name);
  assert.ok(names.includes('list_vsites'));
  assert.ok(!names.includes('list_users'), 'no tool of the other plane');

  const kept = without.map((t) => t.name);
  const dropped = names.filter((n) => !kept.includes(n));
  for (const name of ['start_vsite', 'stop_vsite', 'apply_update', 'heal_cluster', 'drain_cluster_node']) {
    assert.ok(dropped.includes(name), `${name} needs service actions`);
  }
  for (const t of withActions.filter((t) => dropped.includes(t.name))) {
    assert.deepEqual(t.annotations, {
      readOnlyHint: false,
      destructiveHint: true,
      idempotentHint: true,
      openWorldHint: false,
    }, t.name);
  }
  // Everything else is offered alike, the changing tools that need no service action too.
  for (const name of ['create_vsite', 'update_vsite', 'delete_vsite', 'get_token_scope']) {
    assert.ok(kept.includes(name), name);
  }
  assert.deepEqual(without, withActions.filter((t) => kept.includes(t.name)));
});

test('a scope changed on the console swaps the tools at the refresh a refusal wakes', WAITS, async () => {
  // A token that edits VFS only; the console then moves it to Users behind the program's back.
  const made = await sandbox.control('PUT', 'tokens/at_e2e_vfs', {
    secret: 'bvat_e2e_vfs',
    id: 'at_e2e_vfs',
    name: 'vfs editor',
    plane: 'admin',
    vsite: 'ftp-eu',
    owner: 'alice',
    view: [],
    edit: ['VFS'],
  });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  const tools = watchTools();
  const { client, transport } = await connect(programPath, sandbox, {
    token: 'bvat_e2e_vfs',
    onToolsChanged: tools.onToolsChanged,
  });
  tools.watch(transport);
  try {
    const first = (await client.listTools()).tools.map((t) => t.name);
    for (const name of ['list_vfs', 'update_vfs', 'get_token_scope']) assert.ok(first.includes(name), name);
    for (const name of ['list_users', 'update_user']) assert.ok(!first.includes(name), name);

    const moved = await sandbox.control('PATCH', 'tokens/at_e2e_vfs', { edit: ['Users'] });
    assert.equal(moved.status, 200, JSON.stringify(moved.body));
    const error = errorJSON(await client.callTool({ name: 'list_vfs', arguments: {} }));
    assert.equal(error.error.status, 403);
    assert.equal(error.hint, "the token's scopes do not allow this; the tool list is being refreshed");

    // Withdrawn and added in one refresh: a notification after each side.
    const swapped = await tools.until((names) => names.includes('update_user'));
    assert.equal(await tools.notifications(2), 2);
    for (const name of ['list_users', 'get_user', 'update_user', 'get_token_scope']) {
      assert.ok(swapped.includes(name), name);
    }
    for (const name of ['list_vfs', 'update_vfs']) assert.ok(!swapped.includes(name), name);
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), swapped);

    const scopeReads = (await sandbox.requestLog()).filter(
      (r) => r.path === '/api/v1/adm/automation-tokens/self',
    );
    assert.equal(scopeReads.length, 2, 'read at start-up and once for the refusal');
  } finally {
    await client.close();
  }
});

test('a read through a tool answers the envelope with the total', async () => {
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  const result = await client.callTool({ name: 'list_users', arguments: { limit: 3, offset: 5 } });
  await client.close();
  const envelope = okJSON(result);
  assert.equal(envelope.status, 200);
  assert.equal(envelope.total, 120);
  assert.equal(envelope.body.length, 3);
  const log = (await sandbox.requestLog());
  assert.ok(log.some((r) => r.path === '/api/v1/adm/users' && r.query === 'limit=3&offset=5'));
});

test('the two-step update: the dry run as preview, then the write bound to the entity tag', async () => {
  const bob = await findUser('bob');
  const args = { id: bob.id, body: { displayName: 'Bob Berg', enabled: false } };
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    await sandbox.clearLog();
    const first = await previewOf(client, 'update_user', args);
    assert.equal(first.preview.dryRun, true);
    assert.equal(first.preview.valid, true);
    assert.equal(first.preview.result.displayName, 'Bob Berg');
    const stored = (await sandbox.control('GET', `objects/adm/users/${bob.id}`)).body;
    assert.equal(stored.object.displayName, bob.displayName, 'the preview changed nothing');
    assert.equal(first.etag, stored.etag, 'the token is bound to the tag of the object as read');

    const envelope = okJSON(
      await client.callTool({ name: 'update_user', arguments: { ...args, confirm: first.confirmToken } }),
    );
    assert.equal(envelope.status, 200);
    assert.equal(envelope.body.displayName, 'Bob Berg');
    assert.notEqual(envelope.etag, stored.etag);

    const log = (await sandbox.requestLog()).filter((r) => r.path === `/api/v1/adm/users/${bob.id}`);
    const dryRun = log.find((r) => r.method === 'PATCH' && r.query === 'dryRun=true');
    const write = log.find((r) => r.method === 'PATCH' && r.query === '');
    assert.ok(dryRun && dryRun.ifMatch === '', 'the dry run goes without If-Match');
    assert.equal(write.ifMatch, stored.etag, 'the write is conditional on the previewed tag');
    assert.equal(write.status, 200);
  } finally {
    await client.close();
  }
});

test('an object changed between preview and write comes back with the 412 hint', async () => {
  const carol = await findUser('carol');
  const args = { id: carol.id, body: { description: 'from the agent' } };
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    const first = resultJSON(await client.callTool({ name: 'update_user', arguments: args }));
    assert.equal(first.status, 'confirmationRequired');
    const changed = await sandbox.control('PATCH', `objects/adm/users/${carol.id}`, { description: 'from a colleague' });
    assert.equal(changed.status, 200);

    const late = await client.callTool({ name: 'update_user', arguments: { ...args, confirm: first.confirmToken } });
    const refusal = errorJSON(late);
    assert.equal(refusal.error.status, 412);
    assert.equal(refusal.error.code, 'webrest.request.preconditionFailed');
    assert.match(refusal.hint, /changed since the preview/);
    const stored = (await sandbox.control('GET', `objects/adm/users/${carol.id}`)).body;
    assert.equal(stored.object.description, 'from a colleague', 'the stale write was refused');
  } finally {
    await client.close();
  }
});

test('the server refusing a write in its dry run issues no confirmation token', async () => {
  const bob = await findUser('bob');
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  const result = await client.callTool({
    name: 'update_user',
    arguments: { id: bob.id, body: { email: 'not-an-address' } },
  });
  await client.close();
  const refused = errorJSON(result);
  assert.equal(refused.status, 'refused');
  assert.equal(refused.preview.valid, false);
  assert.equal(refused.preview.errors[0].code, 'model.user.email.invalid');
});

test('a narrower scope takes the tools away after the refusal', WAITS, async () => {
  let changed;
  const toolsChanged = new Promise((resolve) => (changed = resolve));
  const { client } = await connect(programPath, sandbox, {
    token: ADMIN,
    onToolsChanged: (err, tools) => changed(tools),
  });
  try {
    const bob = await findUser('bob');
    const narrowed = await sandbox.control('PATCH', 'tokens/at_sandbox_admin', { edit: ['VFS'] });
    assert.equal(narrowed.status, 200);
    const refused = await client.callTool({ name: 'update_user', arguments: { id: bob.id, body: { enabled: false } } });
    const error = errorJSON(refused);
    assert.equal(error.error.status, 403);
    assert.equal(error.error.code, 'webrest.token.scopeDenied');
    const tools = (await toolsChanged).map((t) => t.name);
    assert.ok(!tools.includes('update_user'), 'the write is withdrawn');
    assert.ok(tools.includes('get_user'), 'the area can still be read');
    assert.ok(tools.includes('update_vfs'), 'the area still edited');
  } finally {
    await client.close();
  }
});

// Start-up failures, each with its exit code and a line that says what went wrong.
for (const c of [
  { name: 'a token of the other plane', plane: 'sa', token: ADMIN, code: 1, stderr: /plane/ },
  { name: 'an unknown token', plane: 'adm', token: 'bvat_nobody', code: 1, stderr: /401/ },
  { name: 'no token at all', plane: 'adm', token: undefined, code: 2, stderr: /token/i },
  { name: 'a console whose certificate is not trusted', plane: 'adm', token: ADMIN, code: 1, noCA: true },
  { name: 'a plane that does not exist', plane: 'xyz', token: ADMIN, code: 2, stderr: /plane/ },
]) {
  test(`start-up with ${c.name} ends with exit code ${c.code}`, async () => {
    let args = programArgs(sandbox, c.plane);
    if (c.noCA) args = args.slice(0, 4);
    const env = c.token ? { BV_MCP_TOKEN: c.token } : {};
    const run = await runProgram(programPath, args, env);
    assert.equal(run.code, c.code, run.stderr);
    assert.equal(run.stdout, '', 'nothing but the protocol on standard output');
    if (c.stderr) assert.match(run.stderr, c.stderr);
  });
}

test('a revoked token ends start-up with exit code 1', async () => {
  assert.equal((await sandbox.control('DELETE', 'tokens/at_sandbox_admin')).status, 200);
  const run = await runProgram(programPath, programArgs(sandbox, 'adm'), { BV_MCP_TOKEN: ADMIN });
  assert.equal(run.code, 1, run.stderr);
  assert.match(run.stderr, /401/);
});

for (const [name, stop] of [
  ['end of input', (child) => child.stdin.end()],
  ['SIGTERM', (child) => child.kill('SIGTERM')],
]) {
  test(`serving against the sandbox ends with exit code 0 on ${name}`, async () => {
    const child = spawn(programPath, programArgs(sandbox, 'adm'), {
      env: { PATH: process.env.PATH, BV_MCP_TOKEN: ADMIN },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c));
    // Serving has begun once the program says so on standard error.
    while (!/serving MCP over stdio/.test(stderr)) {
      await Promise.race([once(child.stderr, 'data'), once(child, 'exit')]);
      assert.equal(child.exitCode, null, stderr);
    }
    const exited = once(child, 'exit');
    stop(child);
    const [code, signal] = await exited;
    assert.equal(signal, null);
    assert.equal(code, 0, stderr);
  });
}
