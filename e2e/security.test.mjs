// End-to-end tests of what the program promises to keep to itself and what it refuses to
// send: the token shows up in no output of any kind, whatever goes wrong; a password in
// the server URL is written as xxxxx, in configuration errors too; a confirmation token is bound to its tool, its
// arguments, its entity tag and the process that issued it, and a refused one sends
// nothing; a console is trusted only through verified TLS unless verification is turned
// off with both switches; proxy variables are ignored; a path argument stays in its
// segment and only declared arguments reach the query.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test security.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ADMIN,
  UNREACHABLE,
  binaries,
  connect,
  connectWith,
  eventually,
  previewOf,
  programArgs,
  resultJSON,
  runProgram,
  startSandbox,
  useSandbox,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TIMEOUT = { timeout: 120_000 };
const NO_MATCH =
  'the confirmation does not match these arguments or has expired: ' +
  'call the tool again without confirm to get a fresh preview';
const NOT_A_TOKEN = 'the confirm argument is not a confirmation token this adapter issued';
const AREAS = [
  'Dashboard', 'Shield', 'VFS', 'LDAP', 'Events', 'Scripts', 'Logging',
  'Users', 'Reports', 'Quorvel', 'SrvConfig', 'CertsAndKeys', 'Secrets', 'Webhooks',
];

const sandbox = useSandbox(sandboxPath);

const sent = (log) => log.map((r) => [r.method, r.path, r.query]);

// A token of full Admin scope whose secret no other test, seed or log line could hold
// by chance, so that finding it anywhere means it leaked.
async function secretToken(sb = sandbox) {
  const secret = 'bvat_' + randomBytes(16).toString('hex');
  const put = await sb.control('PUT', 'tokens/at_e2e_secret', {
    secret,
    plane: 'adm',
    vsite: 'ftp-eu',
    owner: 'eve',
    view: AREAS,
    edit: AREAS,
  });
  assert.equal(put.status, 200, JSON.stringify(put.body));
  return secret;
}

// Starts bv-mcp with `args` and `env` as a host would and connects the SDK client; every
// message the program writes on standard output is kept, as its JSON text, in `stdout`.
const host = (args, env) => connectWith(programPath, args, env, { keepOutput: true });

function assertAbsent(secret, outputs) {
  for (const [name, text] of Object.entries(outputs)) {
    assert.ok(!text.includes(secret), `${name} holds the secret:\n${text}`);
  }
}

test('the token appears nowhere while serving at trace level, through refusals and failures', TIMEOUT, async () => {
  const sb = await startSandbox(sandboxPath);
  let program;
  try {
    const secret = await secretToken(sb);
    // At trace level every line the program has to say is written.
    program = await host(programArgs(sb, 'adm', ['--log-level', 'trace']), { BV_MCP_TOKEN: secret });
    const call = (args) => program.client.callTool({ name: 'list_users', arguments: args });
    const scopeReads = async () =>
      (await sb.requestLog()).filter((r) => r.path === '/api/v1/adm/automation-tokens/self');
    const results = [];

    results.push(await call({ limit: 1 }));
    assert.ok(!results[0].isError, results[0].content[0].text);

    // Revoked, then a 403: the refresh it wakes reads the scope with the token and is
    // refused with 401, and so is the next call.
    assert.equal((await sb.control('DELETE', 'tokens/at_e2e_secret')).status, 200);
    await sb.clearLog();
    const refuse = { method: 'GET', path: '/adm/users', mode: 'status', status: 403, times: 1 };
    await sb.addFault(refuse);
    results.push(await call({ limit: 1 }));
    assert.equal(resultJSON(results.at(-1)).error.status, 403);
    await eventually('the refused scope read', async () => (await scopeReads()).some((r) => r.status === 401));
    results.push(await call({ limit: 1 }));
    assert.equal(resultJSON(results.at(-1)).error.status, 401);

    // The console gone: the transport error.
    await sb.stop();
    results.push(await call({ limit: 1 }));
    assert.match(results.at(-1).content[0].text, UNREACHABLE);
    await program.client.close();

    const stderr = program.stderr();
    assert.match(stderr, /serving MCP over stdio/);
    assert.match(stderr, /token scope could not be read/, 'the failed refresh was logged');
    assertAbsent(secret, {
      stdout: program.stdout.join('\n'),
      stderr,
      results: JSON.stringify(results),
      instructions: program.client.getInstructions() ?? '',
    });
  } finally {
    await program?.client.close();
    await sb.stop();
  }
});

test('the token appears in no start-up failure, check report, usage text or configuration error', TIMEOUT, async () => {
  const secret = await secretToken();
  const dir = mkdtempSync(join(tmpdir(), 'bv-e2e-sec-'));
  const tokenFile = join(dir, 'token');
  writeFileSync(tokenFile, `  ${secret}\n`);
  const closed = await freePort();
  const trace = ['--log-level', 'trace'];
  const cases = [
    {
      name: 'the check report',
      args: programArgs(sandbox, 'adm', ['--check', ...trace]),
      code: 0,
      stdout: /owned by eve/,
    },
    {
      name: 'the check report with the token from a file',
      args: programArgs(sandbox, 'adm', ['--check', '--token-file', tokenFile, ...trace]),
      env: {},
      code: 0,
      stdout: /owned by eve/,
    },
    { name: 'a plane the token is not of', args: programArgs(sandbox, 'sa', trace), code: 1 },
    {
      name: 'an unreachable console',
      args: ['--server', `https://127.0.0.1:${closed}`, '--plane', 'adm', ...trace],
      code: 1,
    },
    { name: 'the usage text', args: ['--help'], code: 0, stderr: /BV_MCP_TOKEN/ },
    { name: 'the token as an argument', args: [`--token=${secret}`], code: 2, stderr: /never accepted/ },
    { name: 'the token as a flag value', args: ['--plane', secret], code: 2 },
    { name: 'a bad log level', args: programArgs(sandbox, 'adm', ['--log-level', 'loud']), code: 2 },
    { name: 'a revoked token', revoke: true, args: programArgs(sandbox, 'adm', trace), code: 1, stderr: /401/ },
  ];
  for (const c of cases) {
    if (c.revoke) assert.equal((await sandbox.control('DELETE', 'tokens/at_e2e_secret')).status, 200);
    const run = await runProgram(programPath, c.args, c.env ?? { BV_MCP_TOKEN: secret });
    assert.equal(run.code, c.code, `${c.name}: ${run.stderr}`);
    if (c.stdout) assert.match(run.stdout, c.stdout, c.name);
    if (c.stderr) assert.match(run.stderr, c.stderr, c.name);
    assertAbsent(secret, { [`${c.name}: stdout`]: run.stdout, [`${c.name}: stderr`]: run.stderr });
  }
  // A token that is refused for its form is not echoed either.
  const odd = 'xyzw_' + randomBytes(16).toString('hex');
  const run = await runProgram(programPath, programArgs(sandbox, 'adm'), { BV_MCP_TOKEN: odd });
  assert.equal(run.code, 2, run.stderr);
  assertAbsent(odd, { stdout: run.stdout, stderr: run.stderr });
});

test('a password in the server URL is written as xxxxx in every line, report and result', TIMEOUT, async () => {
  const sb = await startSandbox(sandboxPath);
  const password = 'pw' + randomBytes(8).toString('hex');
  const withPassword = (url) => url.replace('https://', `https://e2e:${password}@`);
  const args = (url, extra = []) => ['--server', withPassword(url), '--plane', 'adm', '--ca-cert', sb.caCert, ...extra];
  let program;
  try {
    const report = await runProgram(programPath, args(sb.url, ['--check']), { BV_MCP_TOKEN: ADMIN });
    assert.equal(report.code, 0, report.stderr);
    assert.ok(report.stdout.includes(withPassword(sb.url).replace(password, 'xxxxx')), report.stdout);

    program = await host(args(sb.url, ['--log-level', 'trace']), { BV_MCP_TOKEN: ADMIN });
    const ok = await program.client.callTool({ name: 'list_users', arguments: { limit: 1 } });
    assert.ok(!ok.isError, 'the bearer token, not the user information, is sent');
    await sb.stop();
    const failed = await program.client.callTool({ name: 'list_users', arguments: { limit: 1 } });
    assert.match(failed.content[0].text, UNREACHABLE);
    await program.client.close();
    assert.match(program.stderr(), /serving MCP over stdio/);
    assert.ok(program.stderr().includes('e2e:xxxxx@127.0.0.1'), program.stderr());

    // Start-up against the same address, now closed: the error line names the server.
    const down = await runProgram(programPath, args(sb.url, ['--log-level', 'trace']), { BV_MCP_TOKEN: ADMIN });
    assert.equal(down.code, 1, down.stderr);
    assert.ok(down.stderr.includes('e2e:xxxxx@127.0.0.1'), down.stderr);

    assertAbsent(password, {
      'check report': report.stdout + report.stderr,
      'serving stdout': program.stdout.join('\n'),
      'serving stderr': program.stderr(),
      'error result': JSON.stringify(failed),
      'start-up failure': down.stdout + down.stderr,
    });
  } finally {
    await program?.client.close();
    await sb.stop();
  }
});

test('a password in the server URL is written as xxxxx in configuration errors and the usage text', TIMEOUT, async () => {
  const password = 'pw' + randomBytes(8).toString('hex');
  const cases = [
    {
      args: ['--server', `ftp://admin:${password}@example.com`, '--plane', 'adm'],
      env: {},
      code: 2,
      stderr: 'bv-mcp: --server "ftp://admin:xxxxx@example.com" must be an https URL\n',
    },
    {
      args: ['--server', `admin:${password}@example.com:443`, '--plane', 'adm'],
      env: {},
      code: 2,
      stderr: 'bv-mcp: --server "admin:xxxxx@example.com:443" is not a URL with a host\n',
    },
    {
      args: ['--plane', 'adm'],
      env: { BV_MCP_SERVER: `https://admin:${password}/x@example.com` },
      code: 2,
      stderr: 'bv-mcp: --server "https://admin:xxxxx@example.com" is not a URL with a host\n',
    },
    {
      args: ['--help'],
      env: { BV_MCP_SERVER: `https://admin:${password}@example.com:6443` },
      code: 0,
      includes: '(BV_MCP_SERVER) (default "https://admin:xxxxx@example.com:6443")',
    },
    {
      args: ['--bogus'],
      env: { BV_MCP_SERVER: `https://admin:${password}@example.com:6443` },
      code: 2,
      includes: '(BV_MCP_SERVER) (default "https://admin:xxxxx@example.com:6443")',
    },
  ];
  for (const c of cases) {
    const run = await runProgram(programPath, c.args, { BV_MCP_TOKEN: 'bvat_x', ...c.env });
    const what = `${c.args.join(' ')} with ${JSON.stringify(c.env)}`;
    assert.equal(run.code, c.code, `${what}: ${run.stderr}`);
    if (c.stderr) assert.equal(run.stderr, c.stderr, what);
    if (c.includes) assert.ok(run.stderr.includes(c.includes), `${what}: ${run.stderr}`);
    assertAbsent(password, { [what]: run.stdout + run.stderr });
  }
});

async function someUsers(n) {
  const { body } = await sandbox.api('GET', `/adm/users?limit=${n}`, ADMIN);
  return body.map((u) => u.id);
}

test('a confirmation token confirms only its own call, and a refused one sends nothing', TIMEOUT, async () => {
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    const [id, other] = await someUsers(2);
    const token = (await previewOf(client, 'delete_user', { id })).confirmToken;
    const [v, expiry, tag, mac] = token.split('.');
    assert.equal(v, 'v1');
    assert.ok(tag, 'a delete is bound to the entity tag of the user');
    const flip = (s, at) => s.slice(0, at) + (s[at] === 'a' ? 'b' : 'a') + s.slice(at + 1);
    const b64 = (s) => Buffer.from(s).toString('base64url');
    const cases = [
      // update_user is a confirmed write on the same route and arguments.
      { name: 'another tool', tool: 'update_user', args: { id, confirm: token }, text: NO_MATCH },
      { name: 'another user', tool: 'delete_user', args: { id: other, confirm: token }, text: NO_MATCH },
      { name: 'an added argument', tool: 'delete_user', args: { id, force: true, confirm: token }, text: NO_MATCH },
      // The parts of the token changed one at a time.
      ...[
        ['a forged MAC', [v, expiry, tag, flip(mac, 63)], NO_MATCH],
        ['an expiry moved into the past', [v, '1000000000', tag, mac], NO_MATCH],
        ['an expiry moved later', [v, String(Number(expiry) + 3600), tag, mac], NO_MATCH],
        ['another entity tag', [v, expiry, b64('"other"'), mac], NO_MATCH],
        ['another version', ['v2', expiry, tag, mac], NOT_A_TOKEN],
      ].map(([name, parts, text]) => ({ name, tool: 'delete_user', args: { id, confirm: parts.join('.') }, text })),
    ];
    for (const c of cases) {
      await sandbox.clearLog();
      const result = await client.callTool({ name: c.tool, arguments: c.args });
      assert.equal(result.isError, true, c.name);
      assert.deepEqual(result.content, [{ type: 'text', text: c.text }], c.name);
      assert.deepEqual(await sandbox.requestLog(), [], `${c.name}: nothing is sent`);
    }
    // The token itself still confirms its own call: the refusals were the binding's.
    const done = await client.callTool({ name: 'delete_user', arguments: { id, confirm: token } });
    assert.ok(!done.isError, done.content[0].text);
    assert.deepEqual(sent(await sandbox.requestLog()), [['DELETE', `/api/v1/adm/users/${id}`, '']]);
  } finally {
    await client.close();
  }
});

test('a confirmation token from another process never verifies: the key is per process', TIMEOUT, async () => {
  const first = await connect(programPath, sandbox, { token: ADMIN });
  const second = await connect(programPath, sandbox, { token: ADMIN });
  try {
    const args = { body: { address: '203.0.113.9', reason: 'e2e' } };
    const a = (await previewOf(first.client, 'add_shield_ban', args)).confirmToken;
    const b = (await previewOf(second.client, 'add_shield_ban', args)).confirmToken;
    // Same tool, arguments and (no) entity tag: only the key and the expiry second can
    // differ, and the MACs differ even when the seconds are the same.
    assert.notEqual(a.split('.')[3], b.split('.')[3]);

    await sandbox.clearLog();
    const refused = await second.client.callTool({ name: 'add_shield_ban', arguments: { ...args, confirm: a } });
    assert.deepEqual(refused.content, [{ type: 'text', text: NO_MATCH }]);
    assert.equal(refused.isError, true);
    assert.deepEqual(await sandbox.requestLog(), []);

    // After the first process has ended, its token is worth nothing to any other.
    await first.client.close();
    const third = await connect(programPath, sandbox, { token: ADMIN });
    await sandbox.clearLog();
    try {
      const late = await third.client.callTool({ name: 'add_shield_ban', arguments: { ...args, confirm: a } });
      assert.deepEqual(late.content, [{ type: 'text', text: NO_MATCH }]);
      assert.deepEqual(await sandbox.requestLog(), []);
    } finally {
      await third.client.close();
    }

    // The second process's own token confirms the write.
    const done = await second.client.callTool({ name: 'add_shield_ban', arguments: { ...args, confirm: b } });
    assert.ok(!done.isError, done.content[0].text);
    assert.deepEqual(sent(await sandbox.requestLog()), [['POST', '/api/v1/adm/shield/bans', '']]);
  } finally {
    await first.client.close();
    await second.client.close();
  }
});

test('TLS: another authority fails; --insecure works only with BV_MCP_ALLOW_INSECURE=1', TIMEOUT, async () => {
  const other = await startSandbox(sandboxPath);
  try {
    const base = ['--server', sandbox.url, '--plane', 'adm', '--check'];
    const cases = [
      { name: "another sandbox's authority", args: [...base, '--ca-cert', other.caCert], env: {}, code: 1 },
      {
        name: '--insecure without the permission',
        args: [...base, '--insecure'],
        env: {},
        code: 2,
        stderr: /--insecure turns certificate verification off and is refused unless BV_MCP_ALLOW_INSECURE=1/,
      },
      {
        name: '--insecure with the permission as true',
        args: [...base, '--insecure'],
        env: { BV_MCP_ALLOW_INSECURE: 'true' },
        code: 2,
      },
      { name: 'the permission without --insecure', args: base, env: { BV_MCP_ALLOW_INSECURE: '1' }, code: 1 },
      {
        name: '--insecure with BV_MCP_ALLOW_INSECURE=1',
        args: [...base, '--insecure'],
        env: { BV_MCP_ALLOW_INSECURE: '1' },
        code: 0,
      },
    ];
    for (const c of cases) {
      await sandbox.clearLog();
      const run = await runProgram(programPath, c.args, { BV_MCP_TOKEN: ADMIN, ...c.env });
      assert.equal(run.code, c.code, `${c.name}: ${run.stderr}`);
      if (c.stderr) assert.match(run.stderr, c.stderr, c.name);
      const log = await sandbox.requestLog();
      if (c.code === 0) {
        assert.ok(log.length > 0, `${c.name}: the console was read`);
        assert.match(run.stdout, /owned by alice/, c.name);
      } else {
        assert.deepEqual(log, [], `${c.name}: no request reached the console`);
        assert.equal(run.stdout, '', c.name);
      }
    }
  } finally {
    await other.stop();
  }
});

// A listener that counts the connections it is offered and answers none of them.
async function listener() {
  let connections = 0;
  const sockets = new Set();
  const server = net.createServer((s) => {
    connections++;
    sockets.add(s);
    s.on('error', () => {});
  });
  server.listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  return {
    port: server.address().port,
    get connections() {
      return connections;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

async function freePort() {
  const l = await listener();
  await l.close();
  return l.port;
}

test('proxy variables in the environment are ignored: the proxy is never dialled', TIMEOUT, async () => {
  const proxy = await listener();
  const url = `http://127.0.0.1:${proxy.port}`;
  const env = { HTTPS_PROXY: url, https_proxy: url, HTTP_PROXY: url, http_proxy: url, ALL_PROXY: url, all_proxy: url };
  try {
    // That the variables would send an ordinary libcurl client through the listener.
    const curlArgs = ['-sS', '-m', '3', '--cacert', sandbox.caCert, `${sandbox.url}/_sandbox/health`];
    const curl = await new Promise((resolve) =>
      execFile('curl', curlArgs, { env: { PATH: process.env.PATH, ...env } }, (err) =>
        resolve(err?.code === 'ENOENT' ? 'missing' : 'ran'),
      ),
    );
    if (curl === 'ran') assert.ok(proxy.connections > 0, 'curl went through the proxy');
    const before = proxy.connections;

    const program = await host(programArgs(sandbox, 'adm'), { BV_MCP_TOKEN: ADMIN, ...env });
    try {
      const result = await program.client.callTool({ name: 'list_users', arguments: { limit: 1 } });
      assert.ok(!result.isError, result.content[0].text);
    } finally {
      await program.client.close();
    }
    const check = await runProgram(programPath, programArgs(sandbox, 'adm', ['--check']), {
      BV_MCP_TOKEN: ADMIN,
      ...env,
    });
    assert.equal(check.code, 0, check.stderr);
    assert.equal(proxy.connections, before, 'the program dialled the proxy');
  } finally {
    await proxy.close();
  }
});

// What reaches the console of a path argument: one segment, encoded once, never
// normalised; and of the other arguments, only those the tool declares.
test('a path argument stays in its segment and only declared arguments reach the query', TIMEOUT, async () => {
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    const cases = [
      { tool: 'get_user', args: { id: 'a/b' }, want: [['GET', '/api/v1/adm/users/a%2Fb', '']] },
      { tool: 'get_user', args: { id: 'a%2Fb' }, want: [['GET', '/api/v1/adm/users/a%252Fb', '']] },
      { tool: 'get_user', args: { id: '../../sa/x' }, want: [['GET', '/api/v1/adm/users/..%2F..%2Fsa%2Fx', '']] },
      { tool: 'get_user', args: { id: '%2e%2e' }, want: [['GET', '/api/v1/adm/users/%252e%252e', '']] },
      { tool: 'get_user', args: { id: './' }, want: [['GET', '/api/v1/adm/users/.%2F', '']] },
      { tool: 'get_user', args: { id: '...' }, want: [['GET', '/api/v1/adm/users/...', '']] },
      { tool: 'get_user', args: { id: 'x?limit=1#f' }, want: [['GET', '/api/v1/adm/users/x%3Flimit=1%23f', '']] },
      { tool: 'get_user', args: { id: 'x\\y' }, want: [['GET', '/api/v1/adm/users/x%5Cy', '']] },
      {
        tool: 'list_users',
        args: { limit: 1, dryRun: false, vsite: 'other', id: '..', confirm: 'x', body: { a: 1 }, 'limit&x': 2 },
        want: [['GET', '/api/v1/adm/users', 'limit=1']],
      },
    ];
    for (const c of cases) {
      await sandbox.clearLog();
      await client.callTool({ name: c.tool, arguments: c.args });
      assert.deepEqual(sent(await sandbox.requestLog()), c.want, JSON.stringify(c.args));
    }
  } finally {
    await client.close();
  }
});
