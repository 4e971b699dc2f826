// End-to-end tests of bv-mcp under a host that misbehaves, spoken to in raw JSON-RPC
// lines over the child's pipes (the SDK client is too well behaved for this): a host
// that ends the input or sends SIGTERM while calls are in flight, stops reading the
// answers, never reads standard error, floods the program with calls, or sends lines
// that are no messages or are too long. The program must answer what it can, keep its
// memory bounded, and end when the host says so.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test host.test.mjs
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  ADMIN,
  SANITIZED,
  UNREACHABLE,
  binaries,
  eventually,
  procStatus,
  programArgs,
  resultJSON,
  spawnProgram,
  threadWaits,
  toolCall,
  useSandbox,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TIMEOUT = { timeout: SANITIZED ? 900_000 : 120_000 };
const MiB = 1024;  // in the KiB of /proc/<pid>/status

const sandbox = useSandbox(sandboxPath);

// Programs a failed test leaves running would keep the test process alive.
const started = [];
afterEach(() => {
  for (const p of started.splice(0)) p.child.kill('SIGKILL');
});
function start(options) {
  const p = spawnProgram(programPath, programArgs(sandbox, 'adm'), { BV_MCP_TOKEN: ADMIN }, options);
  started.push(p);
  return p;
}
// Polls every 20 ms, for up to a minute: a writer stays blocked on a full pipe only for
// the seconds until it gives up.
const poll = (pred, what) => eventually(what, pred, { ms: 60_000, every: 20 });

test('1,000 tool calls at once are all answered, through the full queue, in bounded memory', TIMEOUT, async () => {
  const p = start();
  await p.initialize();
  const ids = Array.from({ length: 1000 }, (_, i) => i + 1);
  p.child.stdin.write(ids.map((id) => JSON.stringify(toolCall(id, 'list_users', { limit: 1 })) + '\n').join(''));
  const answers = await p.answers(ids);
  for (const a of answers) {
    assert.ok(a.result && !a.result.isError, JSON.stringify(a));
    assert.equal(resultJSON(a.result).status, 200);
  }
  const { VmHWM } = procStatus(p.child.pid);
  if (!SANITIZED) assert.ok(VmHWM < 100 * MiB, `peak resident memory ${VmHWM} KiB`);
  assert.match(p.stderr(), /^bv-mcp mcp: Tool call queue full, processing synchronously$/m);
  assert.equal(p.messages.length, 1001, 'one answer per request and nothing else');
  p.child.stdin.end();
  assert.deepEqual(await p.exited, { code: 0, signal: null });
});

// Every line and what it must be answered with, in the order sent. `id` undefined: the
// answer cannot name the request, and its id is null.
const LIMIT = 32 * 1024 * 1024;
const pingOf = (id, length) => {
  const head = `{"jsonrpc":"2.0","id":${id},"method":"ping","params":{"pad":"`;
  const tail = '"}}';
  return head + 'x'.repeat(length - head.length - tail.length) + tail;
};
const LINES = [
  { line: '{"jsonrpc":"2.0","id":1,"method":"ping"}', id: 1, result: {} },
  { line: '{"jsonrpc":"2.0","id":2,"method":"ping"', code: -32700 },
  { line: 'not json at all', code: -32700 },
  { line: JSON.stringify(toolCall(3, 'list_users', { limit: 1 })), id: 3, tool: true },
  { line: '   ' },
  { line: '"a string"', code: -32600 },
  { line: '[]', code: -32600 },
  { line: '{"jsonrpc":"2.0","id":{"n":4},"method":"ping"}', code: -32600 },
  { line: '{"jsonrpc":"2.0","id":true,"method":"ping"}', code: -32600 },
  { line: '{"jsonrpc":"1.0","id":5,"method":"ping"}', id: 5, code: -32600 },
  { line: '{"id":6,"method":"ping"}', id: 6, code: -32600 },
  { line: '{"jsonrpc":"2.0","id":7}', id: 7, code: -32600 },
  { line: '{"jsonrpc":"2.0","id":8,"method":42}', id: 8, code: -32600 },
  { line: '{"jsonrpc":"2.0","id":9,"method":"no/such/method"}', id: 9, code: -32601 },
  { line: '{"jsonrpc":"2.0","id":10,"method":"tools/call","params":[1]}', id: 10, code: -32602 },
  { line: '{"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"no_such_tool"}}', id: 11, code: -32602 },
  // Bytes that are no UTF-8 inside a string.
  {
    line: Buffer.from('{"jsonrpc":"2.0","id":12,"method":"ping","params":{"x":"\xff\xfe"}}', 'latin1'),
    id: 12,
    result: {},
  },
  { line: '{"jsonrpc":"2.0","id":"thirteen","method":"ping"}\r', id: 'thirteen', result: {} },
  { line: pingOf(14, LIMIT), id: 14, result: {} },
  {
    line: pingOf(15, LIMIT + 1),
    code: -32600,
    message: `invalid request: message too large (the limit is ${LIMIT} bytes)`,
  },
  { line: JSON.stringify(toolCall(16, 'get_token_scope')), id: 16, tool: true },
  { line: '{"jsonrpc":"2.0","id":17,"method":"tools/list","params":{}}', id: 17, tools: true },
];

test('lines that are no messages, or too long, are answered each in turn between good ones', TIMEOUT, async () => {
  const p = start();
  await p.initialize();
  const initial = p.messages.length;
  for (const { line } of LINES) {
    p.child.stdin.write(line);
    p.child.stdin.write('\n');
  }
  // The last line without a line feed is still handled at the end of input.
  p.child.stdin.end('{"jsonrpc":"2.0","id":"last","method":"ping"}');
  assert.deepEqual(await p.exited, { code: 0, signal: null });
  await p.answer('last');

  const answers = p.messages.slice(initial);
  assert.ok(answers.every((m) => !m.notJSON), 'every line of output is JSON');
  for (const c of LINES.filter((c) => c.id !== undefined)) {
    const matching = answers.filter((m) => m.id === c.id);
    assert.equal(matching.length, 1, `one answer for ${c.id}`);
    const [a] = matching;
    if (c.code) {
      assert.equal(a.error?.code, c.code, JSON.stringify(a));
    } else if (c.tool) {
      assert.ok(a.result && !a.result.isError, JSON.stringify(a).slice(0, 300));
      assert.equal(resultJSON(a.result).status, 200);
    } else if (c.tools) {
      assert.ok(a.result.tools.some((t) => t.name === 'list_users'));
    } else {
      assert.deepEqual(a.result, c.result);
    }
  }
  // The answers without an id come in the order of their lines, from the reader itself.
  const anonymous = answers.filter((m) => m.id === undefined || m.id === null);
  const expected = LINES.filter((c) => c.code && c.id === undefined);
  assert.deepEqual(anonymous.map((m) => m.error?.code), expected.map((c) => c.code), JSON.stringify(anonymous));
  for (const [i, c] of expected.entries()) {
    assert.equal(typeof anonymous[i].error.message, 'string');
    if (c.message) assert.equal(anonymous[i].error.message, c.message);
  }
  assert.equal(answers.length, LINES.filter((c) => c.id !== undefined || c.code).length + 1, 'nothing else');
});

// An answer that cannot name its request leaves the member id out: the 2025-11-25 schema
// allows it, and the TypeScript client rejects an "id": null.
test('an answer to a line without a usable id leaves the id out', TIMEOUT, async () => {
  const p = start();
  await p.initialize();
  p.child.stdin.end('not json at all\n"a string"\n');
  assert.deepEqual(await p.exited, { code: 0, signal: null });
  const answers = p.messages.filter((m) => m.error);
  assert.deepEqual(answers.map((m) => ['id' in m, m.error.code]), [[false, -32700], [false, -32600]]);
});

// A host that stops reading the answers: requests whose answers (some 40 to 140 KB)
// fill the pipe and the host's buffer, then requests that carry 100 KB each, 60 MB in
// all, which a program that kept reading would have to hold.
const BALLAST = 'b'.repeat(100 * 1024);
const HELD_BACK = [
  {
    name: 'tool calls',
    big: (id) => toolCall(id, 'list_users', { limit: 1000 }),
    heavy: (id) => toolCall(id, 'get_token_scope', { note: BALLAST }),
  },
  {
    name: 'resource reads',
    big: (id) => ({ jsonrpc: '2.0', id, method: 'resources/read', params: { uri: 'brimvale://reason-codes' } }),
    heavy: (id) => ({
      jsonrpc: '2.0',
      id,
      method: 'resources/read',
      params: { uri: 'brimvale://reason-codes', note: BALLAST },
    }),
  },
];
for (const c of HELD_BACK) {
  const name = `a host that stops reading the answers to ${c.name} holds the program back, in bounded memory`;
  test(name, TIMEOUT, async () => {
    const p = start();
    await p.initialize();
    p.send(c.big('warm'));
    await p.answer('warm');
    const baseline = procStatus(p.child.pid).VmRSS;

    p.pauseOutput();
    const ids = [];
    for (let i = 0; i < 20; i++) {
      ids.push(`big-${i}`);
      p.send(c.big(`big-${i}`));
    }
    for (let i = 0; i < 600; i++) {
      ids.push(i);
      p.send(c.heavy(i));
    }
    // Held back: the program takes nothing more of what the host sends, and most of it
    // is still with the host.
    let taken = -1;
    await poll(async () => {
      const left = p.child.stdin.writableLength;
      const still = left === taken;
      taken = left;
      if (!still) await sleep(500);
      return still && left > 30 * 1024 * 1024;
    }, 'the program to stop reading');
    let peak = 0;
    for (let i = 0; i < 10; i++) {
      peak = Math.max(peak, procStatus(p.child.pid).VmRSS);
      await sleep(100);
    }
    if (!SANITIZED) assert.ok(peak - baseline < 40 * MiB, `resident memory grew from ${baseline} to ${peak} KiB while held back`);
    const left = p.child.stdin.writableLength;
    assert.ok(left > 30 * 1024 * 1024, `only ${left} bytes still held back`);

    p.resumeOutput();
    const answers = await p.answers(ids);
    for (const a of answers) assert.ok(a.result && !a.result.isError, JSON.stringify(a).slice(0, 300));
    p.child.stdin.end();
    assert.deepEqual(await p.exited, { code: 0, signal: null });
  });
}

// A host that never reads standard error: once the pipe is full, every line the
// program writes there blocks. Each case makes one writer block, then the host ends the
// input; the log's writer gives up on a stalled standard error after two stalls of 3 s.
const STDERR_CASES = [
  {
    name: 'the log writer blocked on a line of the refresh a refusal woke',
    async block(p) {
      await sandbox.addFault({ method: 'GET', path: '/adm/users', mode: 'status', status: 403, times: 1 });
      p.send(toolCall(1, 'list_users', { limit: 1 }));
      const [refused] = await p.answers([1]);
      assert.equal(resultJSON(refused.result).error.status, 403);
      await poll(
        () => Object.values(threadWaits(p.child.pid)).some((w) => /pipe_write/.test(w)),
        'the log writer to block on standard error',
      );
    },
  },
  {
    // The reader reports the full queue on standard error; it gives up on a stalled one
    // instead of blocking there, so every call is still answered.
    name: 'the reader reporting a full call queue',
    async block(p) {
      const ids = Array.from({ length: 300 }, (_, i) => i);
      p.child.stdin.write(ids.map((i) => JSON.stringify(toolCall(i, 'list_users', { limit: 1 })) + '\n').join(''));
      const answers = await p.answers(ids);
      for (const a of answers) assert.ok(a.result && !a.result.isError, JSON.stringify(a).slice(0, 300));
    },
  },
];

async function withUnreadStderr(run) {
  // A named pipe that the test holds open and never reads: standard error of the program.
  const dir = mkdtempSync(join(tmpdir(), 'bv-e2e-'));
  const fifo = join(dir, 'stderr');
  execFileSync('mkfifo', [fifo]);
  const held = openSync(fifo, constants.O_RDWR);
  const filler = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    const p = start({ stderr: held });
    await p.initialize();
    // Fill the pipe to the last byte, so that the program's next line there blocks.
    for (const size of [4096, 1]) {
      try {
        for (;;) writeSync(filler, Buffer.alloc(size, 'f'));
      } catch (e) {
        if (e.code !== 'EAGAIN') throw e;
      }
    }
    await run(p);
  } finally {
    closeSync(filler);
    closeSync(held);
    rmSync(dir, { recursive: true });
  }
}

for (const c of STDERR_CASES) {
  const name = `a host that never reads standard error, with ${c.name}, still sees the program end`;
  test(name, TIMEOUT, () =>
    withUnreadStderr(async (p) => {
      await c.block(p);
      const ending = Date.now();
      p.child.stdin.end();
      assert.deepEqual(await p.exited, { code: 0, signal: null });
      const took = Date.now() - ending;
      if (!SANITIZED) assert.ok(took < 15_000, `ended ${took} ms after its input`);
    }),
  );
}

// Kept last: the console's threads sleep on after the program has ended.
const SLOW_MS = 5000;
for (const c of [
  { name: 'the end of input', stop: (p) => p.child.stdin.end(), answered: true },
  { name: 'SIGTERM', stop: (p) => p.child.kill('SIGTERM') },
]) {
  test(`${c.name} with calls in flight ends the program with exit code 0 at once`, TIMEOUT, async () => {
    const p = start();
    await p.initialize();
    await sandbox.addFault({ method: 'GET', path: '/adm/users', mode: 'slow', delayMs: SLOW_MS, times: 2 });
    p.send(toolCall(1, 'list_users', { limit: 1 }));
    p.send(toolCall(2, 'list_users', { limit: 1 }));
    // In flight: the console has taken both requests and sits on them.
    await poll(async () => (await sandbox.pendingFaults()).length === 0, 'both requests to arrive');

    const stopping = Date.now();
    c.stop(p);
    assert.deepEqual(await p.exited, { code: 0, signal: null });
    const took = Date.now() - stopping;
    if (!SANITIZED) assert.ok(took < SLOW_MS - 1000, `ended ${took} ms after the stop, not when the console answered`);
    if (c.answered) {
      // The calls were cut short, and the host still hears how each ended.
      for (const a of await p.answers([1, 2])) {
        assert.equal(a.result?.isError, true, JSON.stringify(a));
        assert.match(a.result.content[0].text, UNREACHABLE);
      }
    }
  });
}
