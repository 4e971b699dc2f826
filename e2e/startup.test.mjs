// End-to-end tests of what start-up learns from the console and offers besides tools:
// the drift check against the description the sandbox publishes (tools withheld, the
// check report listing them), the instructions, and every resource read through the
// official SDK client.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test startup.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ADMIN, binaries, connect, programArgs, runProgram, useSandbox } from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const pinnedText = readFileSync(join(root, 'src/spec/pinned/openapi.json'), 'utf8');
const reasonCodes = readFileSync(join(root, 'src/tools/resources/reason-codes.md'), 'utf8');

const sandbox = useSandbox(sandboxPath);

// The pinned description less two routes of the Admin plane, published as a newer release.
function withoutTwoRoutes() {
  const doc = JSON.parse(pinnedText);
  delete doc.paths['/adm/users'].post;
  delete doc.paths['/adm/users/{id}'].patch;
  doc.info.version = '8.11.0';
  return doc;
}

async function publish(serve, document = null) {
  const r = await sandbox.control('PUT', 'openapi', { serve, document });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

async function toolNames(client) {
  return (await client.listTools()).tools.map((t) => t.name);
}

test('a published description lacking two routes withholds their tools, and --check lists them', async () => {
  await publish(true);
  const full = await connect(programPath, sandbox, { token: ADMIN });
  const fullNames = await toolNames(full.client);
  await full.client.close();
  assert.match(full.stderr(), /serverVersion="8\.10\.0" comment="the server's specification matches the pinned one"/);
  assert.ok(fullNames.includes('create_user') && fullNames.includes('update_user'));

  await publish(true, withoutTwoRoutes());
  const drifted = await connect(programPath, sandbox, { token: ADMIN });
  const names = await toolNames(drifted.client);
  await drifted.client.close();
  assert.deepEqual(names, fullNames.filter((n) => n !== 'create_user' && n !== 'update_user'));
  assert.match(
    drifted.stderr(),
    /WRN > .*serverVersion="8\.11\.0" pinnedVersion="8\.10\.0" unknownOperations=0 missingTools=\["create_user \(POST \/adm\/users\)","update_user \(PATCH \/adm\/users\/\{id\}\)"\] comment="the server's specification differs/,
  );
  const openapiRequests = (await sandbox.requestLog()).filter((r) => r.path === '/api/v1/openapi.json');
  assert.ok(openapiRequests.length >= 2);
  for (const r of openapiRequests) assert.ok(!r.authorization, 'the description is fetched without the token');

  const check = await runProgram(programPath, [...programArgs(sandbox, 'adm'), '--check'], { BV_MCP_TOKEN: ADMIN });
  assert.equal(check.code, 0, check.stderr);
  assert.match(check.stdout, /^server: {3}https:\/\/127\.0\.0\.1:\d+\nplane: {4}adm\ntoken: {4}\S+ \(.*\) owned by .*, virtual site ftp-eu\n/);
  assert.ok(
    check.stdout.includes(
      'server specification: 8.11.0, 0 operations unknown to this adapter, 2 tools left out\n' +
        '  left out: create_user (POST /adm/users)\n' +
        '  left out: update_user (PATCH /adm/users/{id})\n' +
        `tools offered: ${names.length}\n`,
    ),
    check.stdout,
  );
  assert.ok(check.stdout.endsWith(names.map((n) => `  ${n}\n`).join('')), 'the tools offered, sorted');
});

test('with serveOpenApi off every tool of the scope is offered from the pinned table', async () => {
  await publish(false);
  const { client, stderr } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    const names = await toolNames(client);
    assert.ok(names.includes('create_user') && names.includes('update_user'));
    assert.match(stderr(), /the server does not publish its specification; the tool table of specification 8\.10\.0 is used as pinned/);
    // The description resource falls back to the pinned bytes.
    const read = await client.readResource({ uri: 'brimvale://openapi' });
    assert.equal(read.contents[0].text, pinnedText);
  } finally {
    await client.close();
  }
  const check = await runProgram(programPath, [...programArgs(sandbox, 'adm'), '--check'], { BV_MCP_TOKEN: ADMIN });
  assert.equal(check.code, 0);
  assert.ok(check.stdout.includes('server specification: not published (serveOpenApi is off); the pinned specification is used\n'));
});

test('the instructions and every resource through the client', async () => {
  const custom = JSON.stringify(withoutTwoRoutes(), null, 1);
  await publish(true, JSON.parse(custom));
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    const instructions = client.getInstructions();
    assert.match(instructions, /^Brimvale Server management API, Admin plane of virtual site ftp-eu \(users, storage, scripts, site configuration\)\. The tools are the REST operations the automation token of owner \S+ may call;/);
    assert.ok(!instructions.includes('\n'));

    const { resources } = await client.listResources();
    assert.deepEqual(resources.map((r) => [r.uri, r.mimeType]), [
      ['brimvale://openapi', 'application/json'],
      ['brimvale://events', 'application/json'],
      ['brimvale://reason-codes', 'text/markdown'],
      ['brimvale://manual', 'text/markdown'],
    ]);
    const { resourceTemplates } = await client.listResourceTemplates();
    assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate), ['brimvale://schema/{name}']);

    const text = async (uri) => {
      const r = await client.readResource({ uri });
      assert.equal(r.contents.length, 1);
      assert.equal(r.contents[0].uri, uri);
      return r.contents[0].text;
    };
    // The served description as served: the sandbox's answer, not the pinned copy.
    const served = JSON.parse(await text('brimvale://openapi'));
    assert.equal(served.info.version, '8.11.0');

    await sandbox.clearLog();
    const events = JSON.parse(await text('brimvale://events'));
    assert.ok(events && typeof events === 'object');
    const log = (await sandbox.requestLog());
    const eventsRequest = log.find((r) => r.path === '/api/v1/adm/events/catalog');
    assert.ok(eventsRequest?.authorization, 'the event catalog is read with the token');

    assert.equal(await text('brimvale://reason-codes'), reasonCodes);
    const manual = await text('brimvale://manual');
    assert.equal(manual.split('\n').length, 13, 'twelve lines, each ending in a line feed');
    assert.match(manual, /^# Brimvale Server manual, pages for agents\n\n- \[Automation and AI agents\]\(https:\/\/docs\.brimvale\.example\/v8\/docs\/automation\/\)/);

    const user = await text('brimvale://schema/User');
    assert.equal(JSON.parse(user).type, 'object');
    assert.ok(user.startsWith('{\n  "'));
    await assert.rejects(client.readResource({ uri: 'brimvale://schema/NoSuchThing' }), /no schema named "NoSuchThing"; known schemas: /);
  } finally {
    await client.close();
  }
});

test('a refused event catalog read fails the read and keeps serving', async () => {
  const { client } = await connect(programPath, sandbox, { token: ADMIN });
  try {
    await sandbox.addFault({ method: 'GET', path: '/adm/events/catalog', mode: 'status', status: 403, times: 1 });
    await assert.rejects(client.readResource({ uri: 'brimvale://events' }), /403/);
    assert.ok((await toolNames(client)).length > 0);
  } finally {
    await client.close();
  }
});
