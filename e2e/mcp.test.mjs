// End-to-end test of the MCP layer: the official TypeScript SDK client drives
// mcp_testserver (src/mcp/testserver) over stdio. It guards what unit tests cannot: that
// the client's own schemas accept every answer (initialize, tool and resource records,
// errors), that list_changed reaches a client that registered for it, that an aborted
// call is cancelled on the server, and that the process exits cleanly.
//
// Run: BV_MCP_TESTSERVER=/path/to/mcp_testserver node --test
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const serverPath = process.env.BV_MCP_TESTSERVER;
assert.ok(serverPath, 'BV_MCP_TESTSERVER must name the mcp_testserver binary');

function rejectsWithCode(code, pattern) {
  return (err) => {
    assert.equal(err.code, code, err.message);
    if (pattern) assert.match(err.message, pattern);
    return true;
  };
}

test('a full session with the SDK client', async () => {
  let toolsChanged;
  const changed = new Promise((resolve, reject) => {
    toolsChanged = (err, tools) => (err ? reject(err) : resolve(tools));
  });
  const client = new Client(
    { name: 'bv-mcp-e2e', version: '0.0.0' },
    { listChanged: { tools: { onChanged: (err, tools) => toolsChanged(err, tools) } } },
  );
  const transport = new StdioClientTransport({ command: serverPath, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  await client.connect(transport);

  assert.deepEqual(client.getServerVersion(), { name: 'mcp-testserver', version: '0.1.0' });
  assert.equal(client.getInstructions(), 'A test server for the MCP layer.');
  assert.deepEqual(client.getServerCapabilities(), {
    tools: { listChanged: true },
    resources: { subscribe: false, listChanged: false },
  });

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['add_tool', 'echo', 'panic', 'slow', 'stats'],
  );
  const echo = tools.find((t) => t.name === 'echo');
  assert.deepEqual(echo.annotations, {
    readOnlyHint: true,
    destructiveHint: false,
    idempotentHint: true,
    openWorldHint: false,
  });
  assert.deepEqual(echo.inputSchema.required, ['text']);

  assert.deepEqual(await client.callTool({ name: 'echo', arguments: { text: 'héllo "x"\n' } }), {
    content: [{ type: 'text', text: 'héllo "x"\n' }],
  });
  await assert.rejects(
    client.callTool({ name: 'panic', arguments: {} }),
    rejectsWithCode(-32603, /panic recovered in panic tool handler: deliberate failure/),
  );
  await assert.rejects(
    client.callTool({ name: 'no_such_tool', arguments: {} }),
    rejectsWithCode(-32602, /no_such_tool/),
  );

  // A tool added while serving reaches the client through list_changed.
  await client.callTool({ name: 'add_tool', arguments: {} });
  const refreshed = await changed;
  assert.ok(refreshed.some((t) => t.name === 'dynamic' && t.annotations.title === 'Dynamic'));
  assert.deepEqual(await client.callTool({ name: 'dynamic', arguments: {} }), {
    content: [{ type: 'text', text: 'dynamic answer' }],
  });

  const { resources } = await client.listResources();
  assert.deepEqual(resources, [
    { uri: 'test://greeting', name: 'Greeting', description: 'A fixed text', mimeType: 'text/plain' },
  ]);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate), ['test://items/{id}']);
  assert.deepEqual(await client.readResource({ uri: 'test://greeting' }), {
    contents: [{ uri: 'test://greeting', mimeType: 'text/plain', text: 'hello' }],
  });
  assert.deepEqual(await client.readResource({ uri: 'test://items/a%20b' }), {
    contents: [{ uri: 'test://items/a%20b', mimeType: 'application/json', text: '{"id":"a b"}' }],
  });
  await assert.rejects(
    client.readResource({ uri: 'test://items/missing' }),
    rejectsWithCode(-32603, /no item named missing/),
  );
  await assert.rejects(
    client.readResource({ uri: 'test://nothing' }),
    rejectsWithCode(-32002, /Resource not found/),
  );

  // Aborting a call sends notifications/cancelled; the server cancels the handler's
  // context, and the session keeps working.
  const abort = new AbortController();
  const slow = client.callTool({ name: 'slow', arguments: {} }, undefined, { signal: abort.signal });
  setTimeout(() => abort.abort('test abort'), 100);
  await assert.rejects(slow);
  let counted = {};
  for (let i = 0; i < 100 && counted.cancelledSlowCalls !== 1; i++) {
    const stats = await client.callTool({ name: 'stats', arguments: {} });
    counted = JSON.parse(stats.content[0].text);
    if (counted.cancelledSlowCalls !== 1) await new Promise((r) => setTimeout(r, 20));
  }
  assert.equal(counted.cancelledSlowCalls, 1);
  await client.ping();

  await client.close();
  assert.equal(stderr, '');
});

// Starts the server by hand, initializes it and leaves a slow call running.
async function startWithSlowCall() {
  const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = createInterface({ input: child.stdout });
  const iter = lines[Symbol.asyncIterator]();
  const send = (msg) => child.stdin.write(JSON.stringify(msg) + '\n');
  send({
    jsonrpc: '2.0',
    id: 0,
    method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'e2e', version: '0' } },
  });
  const init = JSON.parse((await iter.next()).value);
  assert.equal(init.result.protocolVersion, '2025-11-25');
  send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'slow', arguments: {} } });
  send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  assert.deepEqual(JSON.parse((await iter.next()).value), { jsonrpc: '2.0', id: 2, result: {} });
  return { child, iter };
}

for (const [name, stop] of [
  ['SIGTERM', (child) => child.kill('SIGTERM')],
  ['SIGINT', (child) => child.kill('SIGINT')],
  ['end of input', (child) => child.stdin.end()],
]) {
  test(`${name} while a tool runs ends the server promptly with exit code 0`, async () => {
    const { child } = await startWithSlowCall();
    const exited = once(child, 'exit');
    const started = Date.now();
    stop(child);
    const [code, signal] = await exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 1500, `took ${Date.now() - started} ms`);
  });
}
