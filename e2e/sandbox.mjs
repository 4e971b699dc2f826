// Starting bv-sandbox and bv-mcp for the end-to-end suite and the demo: the sandbox on
// a free loopback port with a certificate it makes, its control channel, and the
// program as an MCP host starts it, through the official SDK client.
import assert from 'node:assert/strict';
import { after, before, beforeEach } from 'node:test';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';

// The binaries under test, as the test command names them.
export function binaries() {
  const sandboxPath = process.env.BV_SANDBOX;
  const programPath = process.env.BV_MCP;
  assert.ok(sandboxPath, 'BV_SANDBOX must name the bv-sandbox binary');
  assert.ok(programPath, 'BV_MCP must name the bv-mcp binary');
  return { sandboxPath, programPath };
}

// The sandbox's demo tokens.
export const ADMIN = 'bvat_sandbox_admin';
export const READONLY = 'bvat_sandbox_readonly';
export const SA = 'bvat_sandbox_sa';

// Starts bv-sandbox with `args`; resolves when it prints its address.
export async function startSandbox(binary, args = []) {
  const dir = mkdtempSync(join(tmpdir(), 'bv-e2e-'));
  const caCert = join(dir, 'ca.pem');
  const child = spawn(binary, ['--ca-out', caCert, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = once(child, 'exit');
  const lines = createInterface({ input: child.stdout });
  const first = await Promise.race([
    once(lines, 'line').then(([line]) => line),
    exited.then(([code]) => {
      throw new Error(`bv-sandbox exited with ${code}: ${stderr}`);
    }),
  ]);
  const handle = attachSandbox(first.trim(), caCert);
  return {
    ...handle,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

// A handle on a sandbox that runs already, at `url` with the CA certificate `caCert`.
export function attachSandbox(url, caCert) {
  const ca = url.startsWith('https:') ? readFileSync(caCert) : undefined;
  const control = (method, path, body) => request(url, ca, method, '/_sandbox/' + path, body);
  return {
    url,
    caCert,
    // A call of the control channel; resolves to {status, body}.
    control,
    // A call of the management API with a token, as the program would make it.
    api: (method, path, token, body) =>
      request(url, ca, method, '/api/v1' + path, body, token ? { authorization: `Bearer ${token}` } : {}),
    // The requests the console has logged since the last clearLog, oldest first.
    requestLog: async () => (await control('GET', 'requests')).body,
    clearLog: async () => assert.equal((await control('DELETE', 'requests')).status, 200),
    // Adds a fault (sandbox/control.h lists their modes).
    addFault: async (fault) => {
      const r = await control('POST', 'faults', fault);
      assert.equal(r.status, 201, JSON.stringify(r.body));
    },
    // The faults not yet used up.
    pendingFaults: async () => (await control('GET', 'faults')).body,
  };
}

function request(base, ca, method, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const lib = base.startsWith('https:') ? https : null;
    const options = { method, ca, headers: { 'content-type': 'application/json', ...headers } };
    const done = (res) => {
      let data = '';
      res.on('data', (c) => (data += c));
      res.on('end', () => {
        let parsed = data;
        try {
          parsed = data ? JSON.parse(data) : null;
        } catch {
          // not JSON: the text as it came
        }
        resolve({ status: res.statusCode, headers: res.headers, body: parsed });
      });
    };
    const req = lib ? lib.request(new URL(path, base), options, done) : null;
    if (!req) {
      reject(new Error('plain http is not used by these helpers'));
      return;
    }
    req.on('error', reject);
    if (body !== undefined) req.write(JSON.stringify(body));
    req.end();
  });
}

// The command line and environment of bv-mcp against `sandbox`.
export function programArgs(sandbox, plane, extra = []) {
  return ['--server', sandbox.url, '--plane', plane, '--ca-cert', sandbox.caCert, ...extra];
}

// Starts bv-mcp as an MCP host would and connects the SDK client to it. `env` adds to
// the program's environment; the client options are those of connectWith.
export function connect(binary, sandbox, { plane = 'adm', token, extra = [], env = {}, ...options } = {}) {
  return connectWith(binary, programArgs(sandbox, plane, extra), { BV_MCP_TOKEN: token, ...env }, options);
}

// Follows the tool lists a client fetches after each `notifications/tools/list_changed`:
// pass `onToolsChanged` to connect, then `until(pred)` resolves with the first list of
// names for which pred is true. `notified` counts the notifications themselves (the
// client fetches once for a burst of them); `watch(transport)` starts that count.
export function watchTools() {
  const lists = [];
  let waiters = [];
  let notified = 0;
  let notifyWaiters = [];
  const settle = () => {
    waiters = waiters.filter((w) => {
      const hit = lists.find(w.pred);
      if (hit) w.resolve(hit);
      return !hit;
    });
    notifyWaiters = notifyWaiters.filter((w) => {
      if (notified >= w.count) w.resolve(notified);
      return notified < w.count;
    });
  };
  return {
    onToolsChanged(err, tools) {
      if (err || !tools) return;
      lists.push(tools.map((t) => t.name));
      settle();
    },
    watch(transport) {
      const deliver = transport.onmessage;
      transport.onmessage = (message, extra) => {
        if (message.method === 'notifications/tools/list_changed') {
          notified++;
          settle();
        }
        deliver(message, extra);
      };
    },
    until(pred) {
      return new Promise((resolve) => {
        waiters.push({ pred, resolve });
        settle();
      });
    },
    notifications(count) {
      return new Promise((resolve) => {
        notifyWaiters.push({ count, resolve });
        settle();
      });
    },
    get notified() {
      return notified;
    },
  };
}

// Runs bv-mcp to its end with standard input closed; resolves to {code, signal, stdout, stderr}.
export async function runProgram(binary, args, env, { stdin = '' } = {}) {
  const child = spawn(binary, args, { env: { PATH: process.env.PATH, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (c) => (stdout += c));
  child.stderr.on('data', (c) => (stderr += c));
  child.stdin.end(stdin);
  const [code, signal] = await once(child, 'exit');
  return { code, signal, stdout, stderr };
}

// The JSON of a tool result's one text item.
export function resultJSON(result) {
  return JSON.parse(result.content[0].text);
}

// The JSON of a result that must not be an error (its text is the message otherwise).
export function okJSON(result) {
  assert.ok(!result.isError, result.content[0].text);
  return resultJSON(result);
}

// The JSON of a result that must be an error.
export function errorJSON(result) {
  assert.equal(result.isError, true);
  return resultJSON(result);
}

// The text a call gets when the console cannot be reached or answers in a way that
// cannot be used.
export const UNREACHABLE = /^the server could not be reached: \S/;

// The first step of a two-step write: the result must be a preview of `name` with a
// confirmation token.
export async function previewOf(client, name, args) {
  const preview = okJSON(await client.callTool({ name, arguments: args }));
  assert.equal(preview.status, 'confirmationRequired');
  assert.equal(preview.tool, name);
  assert.match(preview.confirmToken, /^v1\.\d+\.[A-Za-z0-9_-]*\.[0-9a-f]{64}$/);
  return preview;
}

// Re-checks `probe` every `every` ms until it returns something truthy, and resolves
// with that: for states of another process that send no event (a fault used up, a
// thread blocked in the kernel, a request logged). A bound instead of a hang.
export async function eventually(what, probe, { ms = 30_000, every = 100 } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    assert.ok(Date.now() < end, `gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Starts bv-mcp with `args` and connects the SDK client to it, for a console that
// programArgs cannot describe (plain HTTP on the local machine, say). With `keepOutput`,
// every message the program writes on standard output is kept, as its JSON text, in
// `stdout`. `capabilities` are the client's own (elicitation, say); `onElicit(request,
// extra)` answers the program's elicitation/create requests, as the host asking the
// person would.
export async function connectWith(binary, args, env, { onToolsChanged, keepOutput = false, capabilities, onElicit } = {}) {
  const transport = new StdioClientTransport({
    command: binary,
    args,
    env: { PATH: process.env.PATH, ...env },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  const stdout = [];
  if (keepOutput) {
    // The client sets onmessage just before it starts the transport.
    const start = transport.start.bind(transport);
    transport.start = async () => {
      const deliver = transport.onmessage;
      transport.onmessage = (message, extra) => {
        stdout.push(JSON.stringify(message));
        deliver(message, extra);
      };
      return start();
    };
  }
  const options = onToolsChanged ? { listChanged: { tools: { onChanged: onToolsChanged } } } : {};
  if (capabilities) options.capabilities = capabilities;
  const client = new Client({ name: 'bv-e2e', version: '0.0.0' }, options);
  if (onElicit) client.setRequestHandler(ElicitRequestSchema, onElicit);
  await client.connect(transport);
  return { client, transport, stdout, stderr: () => stderr };
}

// Resolves once `text()` matches `pattern`, re-checking on every chunk of `stream`
// (standard error of a program, say); rejects with the text when the stream ends first.
export async function streamUntil(stream, text, pattern) {
  while (!pattern.test(text())) {
    const [chunk] = await Promise.race([once(stream, 'data'), once(stream, 'close').then(() => [null])]);
    if (chunk === null && !pattern.test(text())) {
      throw new Error(`the stream ended without ${pattern}: ${text()}`);
    }
  }
  return text();
}

// Starts bv-mcp as a host that speaks JSON-RPC lines itself, for what the SDK client
// will not do: lines that are not messages, floods, a host that stops reading. Every
// line of standard output is kept in `messages` (a line that is not JSON as
// {notJSON: line}). `stderr` is spawn's stdio entry for standard error (a descriptor of
// the test's own, say); with the default pipe, `stderr()` gives what was written.
export function spawnProgram(binary, args, env, { stderr = 'pipe' } = {}) {
  const child = spawn(binary, args, { env: { PATH: process.env.PATH, ...env }, stdio: ['pipe', 'pipe', stderr] });
  const messages = [];
  let waiters = [];
  let stderrText = '';
  child.stderr?.on('data', (c) => (stderrText += c));
  // A host that goes away while the program still reads must not fail the test run.
  child.stdin.on('error', () => {});
  const settle = () => {
    waiters = waiters.filter((w) => {
      const hit = w.pred();
      if (hit !== undefined) w.resolve(hit);
      return hit === undefined;
    });
  };
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  // Output may still arrive after the exit; only the end of the pipes settles for good.
  let closed = false;
  child.on('close', () => {
    closed = true;
    settle();
  });
  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  lines.on('line', (line) => {
    try {
      messages.push(JSON.parse(line));
    } catch {
      messages.push({ notJSON: line });
    }
    settle();
  });
  // Resolves with pred's first result other than undefined; rejects if the program
  // ends before.
  const until = (pred) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const hit = pred();
        if (hit === undefined && closed) {
          reject(new Error(`bv-mcp ended (${child.exitCode}) first: ${stderrText}`));
          return null;
        }
        return hit;
      };
      waiters.push({ pred: check, resolve });
      settle();
    });
  const send = (message) => child.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n');
  const answer = (id) => until(() => messages.find((m) => m.id === id && !('method' in m)));
  return {
    child,
    messages,
    exited,
    stderr: () => stderrText,
    send,
    answer,
    until,
    // The answers to the ids given, once all are in.
    answers: (ids) => until(() => {
      const byId = new Map(messages.filter((m) => 'id' in m && !('method' in m)).map((m) => [m.id, m]));
      return ids.every((id) => byId.has(id)) ? ids.map((id) => byId.get(id)) : undefined;
    }),
    // A host that stops reading standard output, and one that reads again.
    pauseOutput: () => lines.pause(),
    resumeOutput: () => lines.resume(),
    // The handshake of a host: initialize, its answer, then notifications/initialized.
    async initialize({ capabilities = {} } = {}) {
      send({
        jsonrpc: '2.0',
        id: 'init',
        method: 'initialize',
        params: {
          protocolVersion: '2025-06-18',
          capabilities,
          clientInfo: { name: 'bv-e2e-raw', version: '0.0.0' },
        },
      });
      const reply = await answer('init');
      if (!reply.result) throw new Error(`initialize failed: ${JSON.stringify(reply)}`);
      send({ jsonrpc: '2.0', method: 'notifications/initialized' });
      return reply.result;
    },
  };
}

// A tools/call request as a line of JSON-RPC.
export function toolCall(id, name, args = {}) {
  return { jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } };
}

// Fields of /proc/<pid>/status in KiB (VmRSS, VmHWM, ...), and the kernel function each
// of its threads waits in (/proc/<pid>/task/<tid>/wchan), keyed by thread id.
export function procStatus(pid) {
  const out = {};
  for (const line of readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
    const m = /^(\w+):\s+(\d+) kB$/.exec(line);
    if (m) out[m[1]] = Number(m[2]);
  }
  return out;
}
export function threadWaits(pid) {
  const waits = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      waits[tid] = readFileSync(`/proc/${pid}/task/${tid}/wchan`, 'utf8');
    } catch {
      // the thread ended meanwhile
    }
  }
  return waits;
}

// Set by scripts/tsan and scripts/leakcheck: the binaries run under a sanitizer, several
// times slower and with memory of the sanitizer's own, so suites relax their time and
// memory limits (what they check otherwise stays).
export const SANITIZED = process.env.BV_E2E_SANITIZED === '1';

// One sandbox for the whole test file, reset to its start-up state before each test.
// The object returned stands for it: its members are those of the running sandbox.
export function useSandbox(binary, args = []) {
  let current;
  before(async () => {
    current = await startSandbox(binary, args);
  });
  after(async () => {
    await current?.stop();
  });
  beforeEach(async () => {
    const reset = await current.control('POST', 'reset');
    if (reset.status !== 200) throw new Error(`the sandbox did not reset: ${reset.status}`);
  });
  return new Proxy({}, { get: (_, key) => current?.[key] });
}
