// Starting bv-sandbox and bv-mcp for the end-to-end suite and the demo: the sandbox on
// a free loopback port with a certificate it makes, its control channel, and the
// program as an MCP host starts it, through the official SDK client.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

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
  return {
    url,
    caCert,
    // A call of the control channel; resolves to {status, body}.
    control: (method, path, body) => request(url, ca, method, '/_sandbox/' + path, body),
    // A call of the management API with a token, as the program would make it.
    api: (method, path, token, body) =>
      request(url, ca, method, '/api/v1' + path, body, token ? { authorization: `Bearer ${token}` } : {}),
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

// Starts bv-mcp as an MCP host would and connects the SDK client to it.
export async function connect(binary, sandbox, { plane = 'adm', token, extra = [], onToolsChanged } = {}) {
  const transport = new StdioClientTransport({
    command: binary,
    args: programArgs(sandbox, plane, extra),
    env: { PATH: process.env.PATH, BV_MCP_TOKEN: token },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  const options = onToolsChanged ? { listChanged: { tools: { onChanged: onToolsChanged } } } : {};
  const client = new Client({ name: 'bv-e2e', version: '0.0.0' }, options);
  await client.connect(transport);
  return { client, transport, stderr: () => stderr };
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
