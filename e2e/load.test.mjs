// A bounded load test of the HTTP mode (--listen): one sandbox, one bv-mcp listening on a
// loopback port, five automation tokens of different owners and virtual sites, ten
// sessions for each, 200 calls on every session (10,000 in all) with a bounded number in
// flight, one call in twenty planned to be refused by the console with 403. It guards
// that under load nothing is lost or crossed: every JSON-RPC id is answered exactly once
// and on its own exchange, every answer carries its session's token (the owner, the
// virtual site's users), the refusals are exactly the planned calls in the shape the
// program gives a console 403, no response strays onto a session's event stream, and the
// process stays within loose bounds of threads and memory. It reports the process's
// memory and threads before and after, the time taken and the calls per second; the
// time is reported, never asserted. The program starts at the usual soft limit of open
// files, which a listener raises to the hard one: the first test sees to that.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test load.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { ADMIN, SANITIZED, binaries, procStatus, startSandbox, streamUntil } from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TOKENS = 5;
const SESSIONS_PER_TOKEN = 10;
// The instrumented builds of scripts/tsan and scripts/leakcheck run many times slower:
// fewer calls, the same mix.
const CALLS_PER_SESSION = SANITIZED ? 40 : 200;
const REFUSED_EVERY = 20; // 5 %
const IN_FLIGHT = 32;
const TIMEOUT = { timeout: SANITIZED ? 900_000 : 120_000 };
const HINT_403 = "the token's scopes do not allow this; the tool list is being refreshed";
const VSITES = ['ftp-eu', 'ftp-us', 'partners'];
// A user id that no site has; the console refuses every read of it (a fault of the
// control channel), whoever asks.
const DENIED = 'u-load-denied';

let sandbox;
let program;
let programStderr = '';
let endpoint;

before(async () => {
  sandbox = await startSandbox(sandboxPath);
  // Started with the soft limit of open files most systems give a service, whatever the
  // test's own.
  program = spawn(
    'sh',
    [
      '-c',
      'ulimit -Sn 1024 2>/dev/null; exec "$0" "$@"',
      programPath,
      ...['--listen', '127.0.0.1:0', '--server', sandbox.url, '--ca-cert', sandbox.caCert, '--plane', 'adm'],
    ],
    { env: { PATH: process.env.PATH }, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  program.stderr.on('data', (c) => (programStderr += c));
  const said = await streamUntil(program.stderr, () => programStderr, /listen="http:\/\/127\.0\.0\.1:\d+\/mcp"/);
  endpoint = /listen="(http:\/\/127\.0\.0\.1:\d+\/mcp)"/.exec(said)[1];
});

after(async () => {
  agent.destroy();
  if (program && program.exitCode === null) {
    program.kill('SIGTERM');
    await once(program, 'exit');
  }
  await sandbox?.stop();
});

// The tokens: Admin tokens with the areas of the sandbox's admin token, each of an owner
// and (round robin) a virtual site of its own, and a user of that site to read.
async function makeTokens() {
  const all = (await sandbox.control('GET', 'tokens')).body;
  const admin = all.find((t) => t.secret === ADMIN);
  const tokens = [];
  for (let i = 0; i < TOKENS; i++) {
    const token = {
      secret: `bvat_load_${i}`,
      id: `at_load_${i}`,
      name: `load caller ${i}`,
      plane: 'admin',
      vsite: VSITES[i % VSITES.length],
      owner: `load-owner-${i}`,
      view: admin.view,
      edit: admin.edit,
    };
    const made = await sandbox.control('PUT', `tokens/${token.id}`, token);
    assert.equal(made.status, 200, JSON.stringify(made.body));
    const users = await sandbox.api('GET', '/adm/users?limit=1', token.secret);
    assert.equal(users.status, 200, JSON.stringify(users.body));
    tokens.push({ ...token, user: users.body[0].id });
  }
  // Users are told apart by site: a read answered with another token's client would miss.
  const sites = new Map(tokens.map((t) => [t.vsite, t.user]));
  assert.equal(new Set(sites.values()).size, sites.size, 'each site has users of its own');
  return tokens;
}

// The calls' connections, kept alive and reused: one for each call in flight. The event
// streams hold connections of their own.
const agent = new http.Agent({ keepAlive: true, maxSockets: IN_FLIGHT });

// One request to the endpoint; resolves to its status, headers and body text, or with
// `stream`, as soon as its head arrives, the response itself to read on.
function request(method, headers, body, { stream = false } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(endpoint, { method, headers, agent: stream ? false : agent }, (res) => {
      if (stream) {
        resolve(res);
        return;
      }
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// One POST to the endpoint; resolves to every JSON-RPC message of the answer (one for
// application/json, those of its events for text/event-stream) and its headers.
async function post(token, session, message) {
  const headers = {
    authorization: `Bearer ${token}`,
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
  };
  if (session) headers['mcp-session-id'] = session;
  const res = await request('POST', headers, JSON.stringify(message));
  const type = res.headers['content-type'] ?? '';
  let messages = [];
  if (type.startsWith('text/event-stream')) {
    messages = eventData(res.text).map((d) => JSON.parse(d));
  } else if (res.text) {
    messages = [JSON.parse(res.text)];
  }
  return { status: res.status, headers: res.headers, messages };
}

function eventData(text) {
  return text
    .split('\n')
    .filter((l) => l.startsWith('data: '))
    .map((l) => l.slice(6));
}

// A session of `token`: initialize (whose instructions name the owner), then
// notifications/initialized, then its GET event stream, whose messages are kept.
async function openSession(token) {
  const init = await post(token.secret, '', {
    jsonrpc: '2.0',
    id: 0,
    method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bv-e2e-load', version: '0' } },
  });
  assert.equal(init.status, 200);
  const id = init.headers['mcp-session-id'];
  assert.match(id ?? '', /^[0-9a-f]{32}$/);
  const instructions = init.messages[0].result.instructions;
  assert.ok(instructions.includes(`automation token of owner ${token.owner} `), instructions);
  assert.ok(instructions.includes(`virtual site ${token.vsite} `), instructions);
  const ack = await post(token.secret, id, { jsonrpc: '2.0', method: 'notifications/initialized' });
  assert.equal(ack.status, 202);

  const stream = { messages: [], ended: null };
  const res = await request(
    'GET',
    { authorization: `Bearer ${token.secret}`, accept: 'text/event-stream', 'mcp-session-id': id },
    undefined,
    { stream: true },
  );
  assert.equal(res.statusCode, 200);
  res.setEncoding('utf8');
  stream.ended = (async () => {
    let pending = '';
    for await (const chunk of res) {
      pending += chunk;
      const cut = pending.lastIndexOf('\n\n');
      if (cut < 0) continue;
      for (const d of eventData(pending.slice(0, cut))) stream.messages.push(JSON.parse(d));
      pending = pending.slice(cut + 2);
    }
  })();
  return { token, id, stream };
}

// Call k of a session: every REFUSED_EVERY-th one reads the user the console refuses;
// the others alternate between the token's own scope and a user of its site.
function planned(session, k) {
  if (k % REFUSED_EVERY === REFUSED_EVERY - 1) return { name: 'get_user', arguments: { id: DENIED }, refused: true };
  if (k % 2 === 0) return { name: 'get_token_scope', arguments: {}, refused: false };
  return { name: 'get_user', arguments: { id: session.token.user }, refused: false };
}

function threadsOf(pid) {
  return Number(/^Threads:\s+(\d+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

function usage(pid) {
  const { VmRSS, VmHWM } = procStatus(pid);
  return { VmRSS, VmHWM, threads: threadsOf(pid) };
}

const MiB = 1024;

// Each open event stream holds a descriptor for as long as its session lasts: at the
// usual soft limit the listener would stop accepting at about a thousand of them.
test('the listener raises its soft limit of open files to the hard one', async () => {
  const limits = readFileSync(`/proc/${program.pid}/limits`, 'utf8');
  const [, soft, hard] = /^Max open files\s+(\S+)\s+(\S+)/m.exec(limits);
  assert.equal(soft, hard, limits);
});

test(`${TOKENS * SESSIONS_PER_TOKEN} sessions over ${TOKENS} tokens: every call answered once, with its own token, the planned 403s and no others`, TIMEOUT, async (t) => {
  const tokens = await makeTokens();
  await sandbox.addFault({ method: 'GET', path: `/adm/users/${DENIED}`, mode: 'status', status: 403 });
  const start = usage(program.pid);

  const sessions = [];
  for (let s = 0; s < SESSIONS_PER_TOKEN; s++) {
    for (const token of tokens) sessions.push(await openSession(token));
  }
  const opened = usage(program.pid);

  // The calls in the order they go out: round by round over the sessions, so that every
  // session has calls in flight throughout. Ids are unique over the whole run.
  const queue = [];
  for (let k = 0; k < CALLS_PER_SESSION; k++) {
    sessions.forEach((session, s) => queue.push({ session, id: s * CALLS_PER_SESSION + k + 1, ...planned(session, k) }));
  }
  const answers = new Map(); // id -> every response that carried it
  const strays = [];
  const failures = [];
  let next = 0;
  const began = performance.now();
  const worker = async () => {
    while (next < queue.length) {
      const call = queue[next++];
      try {
        const got = await post(call.session.token.secret, call.session.id, {
          jsonrpc: '2.0',
          id: call.id,
          method: 'tools/call',
          params: { name: call.name, arguments: call.arguments },
        });
        if (got.status !== 200) failures.push(`call ${call.id}: HTTP ${got.status} ${JSON.stringify(got.messages)}`);
        for (const m of got.messages) {
          if (!('id' in m) || 'method' in m) continue;
          if (m.id !== call.id) strays.push(`call ${call.id} got the answer to ${m.id}`);
          if (!answers.has(m.id)) answers.set(m.id, []);
          answers.get(m.id).push(m);
        }
      } catch (err) {
        failures.push(`call ${call.id}: ${err.message}`);
      }
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
  const elapsed = performance.now() - began;
  const loaded = usage(program.pid);

  // The sessions end; so do their streams.
  for (const session of sessions) {
    const res = await request('DELETE', { authorization: `Bearer ${session.token.secret}`, 'mcp-session-id': session.id });
    assert.equal(res.status, 200);
  }
  await Promise.all(sessions.map((s) => s.stream.ended));
  const ended = usage(program.pid);

  const perSecond = Math.round((queue.length / elapsed) * 1000);
  const line = (what, u) =>
    `${what}: VmRSS ${(u.VmRSS / MiB).toFixed(1)} MiB, VmHWM ${(u.VmHWM / MiB).toFixed(1)} MiB, ${u.threads} threads`;
  const report = [
    `${queue.length} calls on ${sessions.length} sessions over ${TOKENS} tokens, ${IN_FLIGHT} in flight: ` +
      `${(elapsed / 1000).toFixed(2)} s, ${perSecond} calls/s`,
    line('bv-mcp before', start),
    line('  with the sessions open', opened),
    line('  after the calls', loaded),
    line('  after the sessions ended', ended),
  ];
  for (const l of report) t.diagnostic(l);

  assert.deepEqual(failures, []);
  assert.deepEqual(strays, []);
  const asked = new Set(queue.map((c) => c.id));
  const unasked = [...answers.keys()].filter((id) => !asked.has(id));
  assert.deepEqual(unasked, []);

  let refused = 0;
  for (const call of queue) {
    const got = answers.get(call.id) ?? [];
    assert.equal(got.length, 1, `call ${call.id} was answered ${got.length} times`);
    const [answer] = got;
    assert.equal(answer.jsonrpc, '2.0');
    assert.ok(answer.result, `call ${call.id}: ${JSON.stringify(answer)}`);
    const text = JSON.parse(answer.result.content[0].text);
    if (call.refused) {
      refused++;
      assert.equal(answer.result.isError, true, `call ${call.id} was planned to be refused`);
      assert.equal(text.error.status, 403, `call ${call.id}: ${JSON.stringify(text)}`);
      assert.equal(text.hint, HINT_403);
      continue;
    }
    assert.ok(!answer.result.isError, `call ${call.id} (${call.name}): ${answer.result.content[0].text}`);
    assert.equal(text.status, 200);
    if (call.name === 'get_token_scope') {
      assert.equal(text.body.owner, call.session.token.owner, `call ${call.id} answered for another token`);
      assert.equal(text.body.tokenId, call.session.token.id);
      assert.equal(text.body.vsite, call.session.token.vsite);
    } else {
      assert.equal(text.body.id, call.session.token.user, `call ${call.id} read another user`);
    }
  }
  assert.equal(refused, (sessions.length * CALLS_PER_SESSION) / REFUSED_EVERY);

  // The event streams carried no response: those belong to their exchanges.
  for (const session of sessions) {
    const responses = session.stream.messages.filter((m) => 'id' in m && !('method' in m));
    assert.deepEqual(responses, [], `session ${session.id}'s stream`);
  }

  // Loose bounds: threads do not grow with sessions or calls; memory stays that of a
  // small service.
  for (const u of [opened, loaded, ended]) assert.ok(u.threads <= 32, line('too many threads', u));
  if (!SANITIZED) assert.ok(loaded.VmHWM < 256 * MiB, line('too much memory', loaded));
  assert.equal(program.exitCode, null, programStderr);
});
