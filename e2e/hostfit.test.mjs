// End-to-end tests of the means to fit a host that takes only so many tools, driven by
// the official TypeScript SDK client against bv-sandbox: toolsets and tool filters
// (what the host lists, what the instructions say, that a scope refresh never brings in
// a filtered-out tool), the lean schema form with get_object_schema (every schema a lean
// input schema names can be read through the tool, with the text the resource gives),
// and --list-toolsets as a person runs it.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test hostfit.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ADMIN,
  SA,
  binaries,
  connect,
  programArgs,
  resultJSON,
  runProgram,
  useSandbox,
  watchTools,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();
const WAITS = { timeout: 120_000 };
const sandbox = useSandbox(sandboxPath);

async function listed(options) {
  const { client, stderr } = await connect(programPath, sandbox, options);
  try {
    return {
      tools: (await client.listTools()).tools,
      instructions: client.getInstructions(),
      stderr: stderr(),
    };
  } finally {
    await client.close();
  }
}

const bytes = (tools) => Buffer.byteLength(JSON.stringify({ tools }));

test('toolsets and tool filters decide what the host lists, and the instructions say so', async () => {
  const all = await listed({ token: ADMIN });
  assert.equal(all.tools.length, 114);
  assert.doesNotMatch(all.instructions, /selection/);
  assert.match(all.stderr, /WRN .*tools=114 bytes=\d+ comment="the tool list is larger than many hosts take/);

  const some = await listed({
    token: ADMIN,
    extra: ['--toolsets', 'Users, vfs', '--tools', 'get_server_info', '--exclude-tools', 'delete_user'],
  });
  const names = some.tools.map((t) => t.name);
  assert.equal(names.length, 16 + 8 + 1 - 1);
  for (const name of ['get_user', 'update_user', 'list_vfs', 'get_server_info']) assert.ok(names.includes(name), name);
  for (const name of ['delete_user', 'list_scripts', 'get_token_scope']) assert.ok(!names.includes(name), name);
  // Filtered tools are the very records of the full list.
  assert.deepEqual(some.tools, all.tools.filter((t) => names.includes(t.name)));
  assert.match(some.instructions, /This adapter offers a selection of those tools; further tools exist outside it/);
  assert.doesNotMatch(some.stderr, /WRN/);

  // The SuperAdmin plane groups its routes.
  const sa = await listed({ plane: 'sa', token: SA, extra: ['--toolsets', 'updates'] });
  assert.deepEqual(
    sa.tools.map((t) => t.name).sort(),
    ['acknowledge_update_outcome', 'apply_cluster_update', 'apply_update', 'cancel_cluster_update',
      'cancel_update', 'check_for_update', 'get_update_status'],
  );
});

test('a scope refresh under filters never brings in a filtered-out tool', WAITS, async () => {
  const made = await sandbox.control('PUT', 'tokens/at_e2e_fit', {
    secret: 'bvat_e2e_fit',
    id: 'at_e2e_fit',
    name: 'fit',
    plane: 'admin',
    vsite: 'ftp-eu',
    owner: 'alice',
    view: [],
    edit: ['VFS', 'Users'],
  });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  const tools = watchTools();
  const { client, transport } = await connect(programPath, sandbox, {
    token: 'bvat_e2e_fit',
    extra: ['--toolsets', 'vfs', '--tools', 'get_user'],
    onToolsChanged: tools.onToolsChanged,
  });
  tools.watch(transport);
  try {
    const first = (await client.listTools()).tools.map((t) => t.name);
    assert.ok(first.includes('get_user') && first.includes('update_vfs'));
    assert.ok(!first.includes('list_users') && !first.includes('list_ldap_configs'));

    // Users taken away, LDAP granted: the refusal wakes a refresh that drops get_user and
    // adds nothing, since LDAP is outside the selection.
    const moved = await sandbox.control('PATCH', 'tokens/at_e2e_fit', { edit: ['VFS', 'LDAP'] });
    assert.equal(moved.status, 200, JSON.stringify(moved.body));
    const refused = await client.callTool({ name: 'get_user', arguments: { id: 'u-1' } });
    assert.equal(resultJSON(refused).error.status, 403);
    const after = await tools.until((names) => !names.includes('get_user'));
    assert.equal(await tools.notifications(1), 1);
    assert.deepEqual(after, first.filter((n) => n !== 'get_user'));
  } finally {
    await client.close();
  }
});

test('the lean form is smaller, and every schema it names can be read through get_object_schema', async () => {
  const full = await listed({ token: ADMIN });
  const { client } = await connect(programPath, sandbox, { token: ADMIN, extra: ['--schemas', 'lean'] });
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 115);
    assert.ok(bytes(tools) <= 80_000, `${bytes(tools)} bytes`);
    assert.ok(bytes(tools) * 2 < bytes(full.tools), `${bytes(tools)} against ${bytes(full.tools)}`);
    assert.match(client.getInstructions(), /call get_object_schema with the name/);
    const reader = tools.find((t) => t.name === 'get_object_schema');
    assert.deepEqual(reader.annotations, {
      readOnlyHint: true,
      destructiveHint: false,
      idempotentHint: true,
      openWorldHint: false,
    });
    // Same tools, same arguments, same hints; only the text is shorter.
    for (const t of tools.filter((t) => t.name !== 'get_object_schema')) {
      const f = full.tools.find((x) => x.name === t.name);
      assert.deepEqual(Object.keys(t.inputSchema.properties).sort(), Object.keys(f.inputSchema.properties).sort(), t.name);
      assert.deepEqual(t.annotations, f.annotations, t.name);
    }

    const named = new Set();
    const rows = tools.filter((t) => t.name !== 'get_object_schema');
    for (const m of JSON.stringify(rows).matchAll(/\(list of schema (\w+)|\(schema (\w+)/g)) named.add(m[1] ?? m[2]);
    assert.ok(named.size > 20, `${named.size} schemas named`);
    for (const name of named) {
      const got = await client.callTool({ name: 'get_object_schema', arguments: { name } });
      assert.notEqual(got.isError, true, name);
      const read = await client.readResource({ uri: `brimvale://schema/${name}` });
      assert.equal(got.content[0].text, read.contents[0].text, name);
    }
    const wrong = await client.callTool({ name: 'get_object_schema', arguments: { name: 'user' } });
    assert.equal(wrong.isError, true);
    assert.match(wrong.content[0].text, /^no schema named "user"; close names: User, /);

    // A lean body still makes the same request: the two-step update goes through.
    const [user] = (await sandbox.api('GET', '/adm/users?limit=1', ADMIN)).body;
    const preview = await client.callTool({
      name: 'update_user',
      arguments: { id: user.id, body: { displayName: 'Lean Update' } },
    });
    assert.equal(resultJSON(preview).status, 'confirmationRequired', preview.content[0].text);
  } finally {
    await client.close();
  }
});

test('--list-toolsets shows what each toolset adds for the token, then exits', async () => {
  const r = await runProgram(programPath, programArgs(sandbox, 'adm', ['--list-toolsets', '--toolsets', 'users']), {
    BV_MCP_TOKEN: ADMIN,
  });
  assert.equal(r.code, 0, r.stderr);
  const lines = r.stdout.trimEnd().split('\n');
  assert.equal(lines.length, 14, r.stdout);
  const counts = Object.fromEntries(
    lines.slice(0, 13).map((l) => {
      const m = l.match(/^([a-z]+) +(\d+) tools, (\d+) bytes, about (\d+) tokens$/);
      assert.ok(m, l);
      return [m[1], Number(m[2])];
    }),
  );
  assert.equal(Object.values(counts).reduce((a, b) => a + b), 114);
  assert.equal(counts.users, 16);
  assert.match(lines[13], /^selected \(toolsets users, full schemas\): 16 tools, \d+ bytes, about \d+ tokens$/);
  assert.doesNotMatch(r.stdout + r.stderr, new RegExp(ADMIN));
});
