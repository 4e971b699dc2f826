// End-to-end tests of the person's confirmation (--confirm human|auto): the official
// TypeScript SDK client plays the host that asks the person (MCP elicitation), and the
// sandbox's request log shows what reached the console. They guard that nothing is
// written unless the person approved (and, to delete, typed what goes), that the approved
// write carries the preview's entity tag, that a host which cannot ask gets either no
// two-step tools or the token flow, that a call cancelled or a host gone while the
// person decides writes nothing, that every write sent leaves one audit line, and that
// without --confirm nobody is asked even by a host that could.
//
// Run: BV_SANDBOX=/path/to/bv-sandbox BV_MCP=/path/to/bv-mcp node --test elicit.test.mjs
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ADMIN,
  binaries,
  connect,
  errorJSON,
  eventually,
  okJSON,
  previewOf,
  programArgs,
  spawnProgram,
  toolCall,
  useSandbox,
} from './sandbox.mjs';

const { sandboxPath, programPath } = binaries();

const TIMEOUT = { timeout: 120_000 };

// The sandbox's admin token: its id (what a log may name) and the virtual site it serves.
const TOKEN_ID = 'at_sandbox_admin';
const VSITE = 'ftp-eu';

const HINT_412 = 'the object changed since the preview: call the tool again without confirm to get a fresh preview';
const PERSON_SAYS = 'Writes that need confirmation ask the person through the host';
const WITHHELD_SAYS =
  'Changes that need the person\'s confirmation are not offered: they need a host that can ask the person (MCP elicitation), and this host cannot.';
const TOKEN_SAYS = 'Every write is two steps: call the tool without confirm';
const WITHHELD_WARNING =
  'the host cannot ask the person (it declared no elicitation), so the tools whose changes need the person\'s confirmation are withheld; use a host that can, or --confirm token';
const NOT_ASKED = 'the person could not be asked to confirm this change: ';

const sandbox = useSandbox(sandboxPath);

const running = [];
afterEach(async () => {
  for (const p of running.splice(0)) await p.client.close();
});

// Starts bv-mcp with `args` (the --confirm flag among them, if any) behind a host that
// declares elicitation when `answer` is given: every question the program asks is kept
// in `asked` and answered by `answer(params, extra)`. The request log is emptied once the
// program serves, so that it holds the test's own calls only.
async function start({ args = [], env = {}, answer } = {}) {
  const asked = [];
  const p = await connect(programPath, sandbox, {
    token: ADMIN,
    extra: args,
    env,
    keepOutput: true,
    ...(answer && {
      capabilities: { elicitation: {} },
      onElicit: async (request, extra) => {
        asked.push(request.params);
        return answer(request.params, extra);
      },
    }),
  });
  running.push(p);
  await sandbox.clearLog();
  const call = (name, args, options) => p.client.callTool({ name, arguments: args }, undefined, options);
  return { ...p, asked, call };
}

const approve = () => ({ action: 'accept', content: { approve: true } });

// A user of the sandbox, with its entity tag.
async function someUser(n = 0) {
  const list = await sandbox.api('GET', `/adm/users?limit=${n + 1}`, ADMIN);
  const id = list.body[n].id;
  return { id, ...(await stored(id)) };
}
async function stored(id) {
  const got = await sandbox.control('GET', `objects/adm/users/${id}`);
  return got.status === 200 ? { etag: got.body.etag, object: got.body.object } : undefined;
}

// The log as [method, path, query] rows, for comparing with what a call should send.
async function sent() {
  return (await sandbox.requestLog()).map((r) => [r.method, r.path, r.query]);
}
// What the preview of a row with entity tag and dry run sends: the GET, then the dry run.
const previewOf2 = (method, id) => [
  ['GET', `/api/v1/adm/users/${id}`, ''],
  [method, `/api/v1/adm/users/${id}`, 'dryRun=true'],
];

// The message the person is shown, split into its head and the preview (JSON) below it.
function splitMessage(message, previewLine) {
  const at = message.indexOf(previewLine);
  assert.ok(at > 0, `no "${previewLine}" in ${message}`);
  return { head: message.slice(0, at), preview: JSON.parse(message.slice(at + previewLine.length)) };
}
const DRY_RUN_LINE = "Preview (the server's dry run; nothing is changed yet):\n";
const LOCAL_LINE = 'Preview (the request as it will be sent):\n';

test('a person session offers the tools of a token session without confirm, and says who confirms', TIMEOUT, async () => {
  const token = await start();
  const person = await start({ args: ['--confirm=human'], answer: approve });
  const tokenTools = (await token.client.listTools()).tools;
  const personTools = (await person.client.listTools()).tools;
  assert.deepEqual(personTools.map((t) => t.name).sort(), tokenTools.map((t) => t.name).sort());
  assert.ok(tokenTools.find((t) => t.name === 'update_user').inputSchema.properties.confirm, 'the token flow has confirm');

  const withConfirm = personTools.filter((t) => t.inputSchema.properties && 'confirm' in t.inputSchema.properties);
  assert.deepEqual(withConfirm.map((t) => t.name), []);
  const twoStep = personTools.filter((t) => /Two step/.test(t.description));
  assert.ok(twoStep.length > 10, `${twoStep.length} two-step tools`);
  for (const t of twoStep) {
    assert.match(t.description, /Two step: the person approves it through the host/, t.name);
    assert.doesNotMatch(t.description, /confirm(Token)?\b/, t.name);
  }
  assert.ok(person.client.getInstructions().includes(PERSON_SAYS), person.client.getInstructions());
  assert.ok(!person.client.getInstructions().includes(TOKEN_SAYS));
  assert.deepEqual(person.asked, [], 'listing asks nobody');
});

test('an approved update is sent once, with the entity tag of the preview, and a confirm argument is ignored', TIMEOUT, async () => {
  const user = await someUser();
  const person = await start({ args: ['--confirm=human'], answer: approve });
  const args = { id: user.id, body: { email: 'new.address@example.com' }, confirm: 'v1.1.x.00' };
  const done = okJSON(await person.call('update_user', args));
  assert.equal(done.status, 200);
  assert.equal(done.body.email, 'new.address@example.com');

  assert.equal(person.asked.length, 1);
  const [params] = person.asked;
  const { head, preview } = splitMessage(params.message, DRY_RUN_LINE);
  assert.equal(
    head,
    `Confirm this change on Brimvale Server, virtual site ${VSITE}.\nTool: update_user\nRequest: PATCH /adm/users/${user.id}\n`,
  );
  assert.equal(preview.valid, true);
  assert.deepEqual(
    preview.changes.find((c) => c.path === '/email'),
    { from: user.object.email, op: 'replace', path: '/email', to: 'new.address@example.com' },
  );
  assert.equal(params.requestedSchema.type, 'object');
  assert.deepEqual(Object.keys(params.requestedSchema.properties), ['approve']);
  assert.equal(params.requestedSchema.properties.approve.type, 'boolean');
  assert.deepEqual(params.requestedSchema.required, ['approve']);

  const log = await sandbox.requestLog();
  assert.deepEqual(await sent(), [...previewOf2('PATCH', user.id), ['PATCH', `/api/v1/adm/users/${user.id}`, '']]);
  assert.equal(log[2].ifMatch, user.etag, 'the tag the preview was made at');
  assert.equal(log[2].idempotencyKey, '', 'update_user takes no key');
  assert.equal((await stored(user.id)).object.email, 'new.address@example.com');
});

test('each approved create carries an Idempotency-Key of its own', TIMEOUT, async () => {
  const person = await start({ args: ['--confirm=human'], answer: approve });
  for (const name of ['dora', 'emil']) {
    const made = okJSON(await person.call('create_user', { body: { name, displayName: name } }));
    assert.equal(made.status, 201);
    assert.equal(made.body.name, name);
  }
  const writes = (await sandbox.requestLog()).filter((r) => r.method === 'POST' && r.query === '');
  assert.equal(writes.length, 2);
  for (const w of writes) assert.match(w.idempotencyKey, /^bvmcp-[0-9a-f]{32}$/);
  assert.notEqual(writes[0].idempotencyKey, writes[1].idempotencyKey);
  for (const params of person.asked) {
    assert.match(params.message, /^Confirm this change on Brimvale Server, virtual site \S+\.\nTool: create_user\nRequest: POST \/adm\/users\n/);
    assert.ok(params.message.includes(DRY_RUN_LINE));
  }
});

// Every answer but an approval sends nothing beyond the preview and leaves the user as
// it was.
for (const c of [
  { answer: { action: 'decline' }, reason: 'the person declined the change' },
  { answer: { action: 'cancel' }, reason: 'the person dismissed the question without deciding' },
  { answer: { action: 'accept', content: { approve: false } }, reason: 'the person did not approve the change' },
  {
    answer: { action: 'accept', content: { approve: 'yes' } },
    reason: "the person's answer did not match the form (approve must be true or false)",
  },
  {
    answer: { action: 'accept', content: { confirmId: 'x' } },
    reason: "the person's answer did not match the form (approve must be true or false)",
  },
  { answer: { action: 'accept' }, reason: "the person's answer did not match the form (approve must be true or false)" },
  { fails: true },
]) {
  const what = c.fails ? 'a host that fails to ask' : JSON.stringify(c.answer);
  test(`update_user answered with ${what} sends nothing`, TIMEOUT, async () => {
    const user = await someUser();
    const person = await start({
      args: ['--confirm=human'],
      answer: () => {
        if (c.fails) throw new Error('the dialog could not be shown');
        return c.answer;
      },
    });
    const result = await person.call('update_user', { id: user.id, body: { email: 'never@example.com' } });
    if (c.fails) {
      assert.equal(result.isError, true);
      assert.ok(result.content[0].text.startsWith(NOT_ASKED), result.content[0].text);
    } else {
      assert.deepEqual(okJSON(result), { reason: c.reason, status: 'declined', tool: 'update_user' });
    }
    assert.equal(person.asked.length, 1);
    assert.deepEqual(await sent(), previewOf2('PATCH', user.id));
    assert.equal((await stored(user.id)).etag, user.etag, 'the user is as it was');
  });
}

// A deletion needs the id typed out; anything else is no approval.
for (const c of [
  { typed: undefined, deletes: false },
  { typed: 'u-000000', deletes: false },
  { typed: '', deletes: false },
  { typed: 'id', deletes: true },
]) {
  test(`delete_user approved with confirmId ${JSON.stringify(c.typed)} ${c.deletes ? 'deletes' : 'sends nothing'}`, TIMEOUT, async () => {
    const user = await someUser(1);
    const typed = c.typed === 'id' ? user.id : c.typed;
    const person = await start({
      args: ['--confirm=human'],
      answer: () => ({ action: 'accept', content: { approve: true, ...(typed !== undefined && { confirmId: typed }) } }),
    });
    const result = await person.call('delete_user', { id: user.id });

    const [params] = person.asked;
    const { head } = splitMessage(params.message, DRY_RUN_LINE);
    assert.equal(
      head,
      `Confirm this change on Brimvale Server, virtual site ${VSITE}.\nTool: delete_user\nRequest: DELETE /adm/users/${user.id}\n` +
        `It deletes ${user.id}: type ${user.id} as confirmId to approve.\n`,
    );
    assert.deepEqual(Object.keys(params.requestedSchema.properties), ['approve', 'confirmId']);
    assert.equal(params.requestedSchema.properties.confirmId.type, 'string');
    assert.deepEqual(params.requestedSchema.required, ['approve', 'confirmId']);

    if (c.deletes) {
      assert.ok(okJSON(result).status < 300);
      const log = await sandbox.requestLog();
      assert.deepEqual(await sent(), [...previewOf2('DELETE', user.id), ['DELETE', `/api/v1/adm/users/${user.id}`, '']]);
      assert.equal(log[2].ifMatch, user.etag);
      assert.equal(await stored(user.id), undefined, 'the user is gone');
    } else {
      assert.deepEqual(okJSON(result), {
        reason: `the person did not type ${user.id} to confirm the deletion`,
        status: 'declined',
        tool: 'delete_user',
      });
      assert.deepEqual(await sent(), previewOf2('DELETE', user.id));
      assert.equal((await stored(user.id)).etag, user.etag);
    }
  });
}

test('a dry run the server refuses ends the call before anyone is asked', TIMEOUT, async () => {
  const user = await someUser();
  const person = await start({ args: ['--confirm=human'], answer: approve });
  const refusal = errorJSON(await person.call('update_user', { id: user.id, body: { email: 'not an email' } }));
  assert.equal(refusal.status, 'refused');
  assert.equal(refusal.tool, 'update_user');
  assert.deepEqual(person.asked, []);
  assert.deepEqual(await sent(), previewOf2('PATCH', user.id));
});

test('a user changed while the person decides gets the 412 and its hint', TIMEOUT, async () => {
  const user = await someUser();
  let changedTo;
  const person = await start({
    args: ['--confirm=human'],
    answer: async () => {
      const behind = await sandbox.control('PATCH', `objects/adm/users/${user.id}`, { description: 'by a colleague' });
      changedTo = behind.body.etag;
      return approve();
    },
  });
  const refusal = errorJSON(await person.call('update_user', { id: user.id, body: { email: 'late@example.com' } }));
  assert.equal(refusal.error.status, 412);
  assert.equal(refusal.hint, HINT_412);
  assert.notEqual(changedTo, user.etag);
  const log = await sandbox.requestLog();
  const write = log.at(-1);
  assert.deepEqual([write.method, write.query, write.ifMatch, write.status], ['PATCH', '', user.etag, 412]);
  const now = await stored(user.id);
  assert.equal(now.object.email, user.object.email, 'the stale write changed nothing');
  assert.equal(now.object.description, 'by a colleague');
});

test('the preview the person sees hides secret values', TIMEOUT, async () => {
  const user = await someUser();
  const person = await start({ args: ['--confirm=human'], answer: () => ({ action: 'decline' }) });
  const body = { name: 'clone.of.anna', password: { status: 'set', payload: 'Hunter2-very-secret' } };
  okJSON(await person.call('clone_user', { id: user.id, body }));
  const [{ message }] = person.asked;
  assert.ok(!message.includes('Hunter2-very-secret'), message);
  const { preview } = splitMessage(message, LOCAL_LINE);
  assert.deepEqual(preview.request.body, { name: 'clone.of.anna', password: { status: 'set', payload: '*****' } });
  assert.deepEqual(await sent(), [], 'a local preview sends nothing');
});

// Who confirms, by the flag or its variable and by whether the host can ask.
for (const c of [
  { how: 'no --confirm', args: [], elicits: true, by: 'token' },
  { how: '--confirm=token', args: ['--confirm=token'], elicits: true, by: 'token' },
  { how: '--confirm token', args: ['--confirm', 'token'], elicits: true, by: 'token' },
  { how: 'BV_MCP_CONFIRM=human', env: { BV_MCP_CONFIRM: 'human' }, elicits: true, by: 'person' },
  { how: '--confirm human', args: ['--confirm', 'human'], elicits: true, by: 'person' },
  { how: '--confirm human', args: ['--confirm', 'human'], elicits: false, by: 'nobody' },
  { how: '--confirm auto', args: ['--confirm', 'auto'], elicits: true, by: 'person' },
  { how: '--confirm auto', args: ['--confirm', 'auto'], elicits: false, by: 'token' },
]) {
  const host = c.elicits ? 'a host that can ask' : 'a host that cannot ask';
  test(`${c.how} behind ${host}: the ${c.by === 'nobody' ? 'two-step tools are withheld' : `${c.by} confirms`}`, TIMEOUT, async () => {
    const user = await someUser();
    const p = await start({ args: c.args, env: c.env, answer: c.elicits ? () => ({ action: 'decline' }) : undefined });
    const tools = (await p.client.listTools()).tools;
    const update = tools.find((t) => t.name === 'update_user');
    const instructions = p.client.getInstructions();
    const warned = p.stderr().includes(WITHHELD_WARNING);
    const args = { id: user.id, body: { email: 'who@example.com' } };
    if (c.by === 'token') {
      assert.ok(update.inputSchema.properties.confirm, 'the token flow takes confirm');
      assert.ok(instructions.includes(TOKEN_SAYS), instructions);
      assert.ok(!warned);
      const preview = await previewOf(p.client, 'update_user', args);
      okJSON(await p.call('update_user', { ...args, confirm: preview.confirmToken }));
      assert.equal((await stored(user.id)).object.email, 'who@example.com');
      assert.deepEqual(p.asked, [], 'nobody is asked');
    } else if (c.by === 'person') {
      assert.equal(update.inputSchema.properties.confirm, undefined);
      assert.ok(instructions.includes(PERSON_SAYS), instructions);
      assert.ok(!warned);
      assert.equal(okJSON(await p.call('update_user', args)).status, 'declined');
      assert.equal(p.asked.length, 1);
    } else {
      assert.equal(update, undefined);
      assert.deepEqual(tools.filter((t) => /Two step/.test(t.description)).map((t) => t.name), []);
      const names = tools.map((t) => t.name);
      for (const kept of ['list_users', 'get_user', 'acknowledge_notification']) assert.ok(names.includes(kept), kept);
      assert.ok(instructions.includes(WITHHELD_SAYS), instructions);
      await eventually('the warning', () => p.stderr().includes(WITHHELD_WARNING));
      assert.match(p.stderr(), / WRN > .*withheld/);
      await assert.rejects(p.call('update_user', args), /tool "update_user" not found/);
      assert.deepEqual(await sent(), [], 'a withheld tool sends nothing');
    }
  });
}

test('a call cancelled while the person is asked withdraws the question and writes nothing', TIMEOUT, async () => {
  const user = await someUser();
  let asking;
  const askedNow = new Promise((resolve) => (asking = resolve));
  let withdrawn;
  const withdrawnNow = new Promise((resolve) => (withdrawn = resolve));
  const person = await start({
    args: ['--confirm=human'],
    // The person would approve, but only after the host withdrew the question.
    answer: (_, extra) => {
      asking();
      return new Promise((resolve) =>
        extra.signal.addEventListener('abort', () => {
          withdrawn();
          resolve(approve());
        }),
      );
    },
  });
  const requests = [];
  const send = person.transport.send.bind(person.transport);
  person.transport.send = (message, options) => {
    requests.push(message);
    return send(message, options);
  };
  const controller = new AbortController();
  const pending = person.call('update_user', { id: user.id, body: { email: 'cancelled@example.com' } }, { signal: controller.signal });
  await askedNow;
  controller.abort('the agent gave up');
  await assert.rejects(pending);
  await withdrawnNow;
  await person.client.ping();

  const messages = person.stdout.map((m) => JSON.parse(m));
  const question = messages.find((m) => m.method === 'elicitation/create');
  assert.ok(
    messages.some((m) => m.method === 'notifications/cancelled' && m.params.requestId === question.id),
    'the program withdrew its question',
  );
  const callId = requests.find((m) => m.method === 'tools/call').id;
  assert.deepEqual(messages.filter((m) => m.id === callId && !('method' in m)), [], 'the cancelled call is not answered');
  assert.deepEqual(await sent(), previewOf2('PATCH', user.id));
  assert.equal((await stored(user.id)).etag, user.etag);

  // The program serves on.
  assert.equal(okJSON(await person.call('get_user', { id: user.id })).status, 200);
});

// The host goes away while the person decides: the program ends as it does when idle.
for (const c of [
  { how: 'the end of its input', stop: (p) => p.child.stdin.end() },
  { how: 'SIGTERM', stop: (p) => p.child.kill('SIGTERM') },
]) {
  test(`${c.how} while the person is asked ends the program with 0 and writes nothing`, TIMEOUT, async () => {
    const user = await someUser();
    const p = spawnProgram(programPath, programArgs(sandbox, 'adm', ['--confirm=human']), { BV_MCP_TOKEN: ADMIN });
    try {
      await p.initialize({ capabilities: { elicitation: {} } });
      await sandbox.clearLog();
      p.send(toolCall(1, 'update_user', { id: user.id, body: { email: 'gone@example.com' } }));
      const question = await p.until(() => p.messages.find((m) => m.method === 'elicitation/create'));
      assert.match(question.params.message, /^Confirm this change/);
      c.stop(p);
      assert.deepEqual(await p.exited, { code: 0, signal: null }, p.stderr());
      assert.deepEqual(await sent(), previewOf2('PATCH', user.id));
      assert.equal((await stored(user.id)).etag, user.etag);
    } finally {
      if (p.child.exitCode === null && p.child.signalCode === null) p.child.kill('SIGKILL');
    }
  });
}

test('every write sent leaves one audit line that names who confirmed it, and no secret', TIMEOUT, async () => {
  const user = await someUser();
  const token = await start();
  const tokenArgs = { id: user.id, body: { email: 'audit.token@example.com' } };
  const preview = await previewOf(token.client, 'update_user', tokenArgs);
  okJSON(await token.call('update_user', { ...tokenArgs, confirm: preview.confirmToken }));
  const tokenWrite = (await sandbox.requestLog()).at(-1);

  const answers = [approve(), { action: 'decline' }];
  const person = await start({ args: ['--confirm=human'], answer: () => answers.shift() });
  const created = okJSON(await person.call('create_user', { body: { name: 'audit.person', displayName: 'Audit Person' } }));
  assert.equal(okJSON(await person.call('update_user', { id: user.id, body: { email: 'declined@example.com' } })).status, 'declined');
  const notification = okJSON(await person.call('list_notifications', { limit: 1 })).body[0];
  okJSON(await person.call('acknowledge_notification', { id: notification.id }));
  const log = await sandbox.requestLog();
  const createWrite = log.find((r) => r.method === 'POST' && r.query === '');

  const audit = (fields, by) => `fn="audit" ${fields} token="${TOKEN_ID}" confirmedBy="${by}" comment="write sent"`;
  const expect = [
    [
      token,
      [
        audit(
          `tool="update_user" method="PATCH" path="/adm/users/${user.id}" status=200 ifMatch=${JSON.stringify(tokenWrite.ifMatch)}`,
          'token',
        ),
      ],
    ],
    [
      person,
      [
        audit(`tool="create_user" method="POST" path="/adm/users" status=201 idempotencyKey="${createWrite.idempotencyKey}"`, 'person'),
        audit(`tool="acknowledge_notification" method="PATCH" path="/adm/notifications/${notification.id}/ack" status=200`, 'none'),
      ],
    ],
  ];
  assert.ok(created.objectId);
  for (const [p, lines] of expect) {
    const audited = await eventually('the audit lines', () => {
      const got = p.stderr().split('\n').filter((l) => l.includes('audit'));
      return got.length >= lines.length && got;
    });
    assert.equal(audited.length, lines.length, audited.join('\n'));
    audited.forEach((got, i) => assert.ok(got.includes(lines[i]), `${got}\nwants\n${lines[i]}`));
    assert.match(audited[0], /^\S+ \S+ INF > /);
    const all = p.stderr();
    assert.ok(!all.includes(ADMIN), 'the token itself is never logged');
    for (const value of ['audit.token@example.com', 'Audit Person', 'declined@example.com']) {
      assert.ok(!all.includes(value), `no body reaches the log: ${value}`);
    }
  }
});

test('a person who takes a while sees the call kept alive by progress notifications', TIMEOUT, async () => {
  const user = await someUser();
  const person = await start({
    args: ['--confirm=human'],
    answer: () => new Promise((resolve) => setTimeout(() => resolve(approve()), 11_000)),
  });
  const progress = [];
  const done = okJSON(
    await person.call('update_user', { id: user.id, body: { email: 'slow@example.com' } }, {
      onprogress: (p) => progress.push(p),
      resetTimeoutOnProgress: true,
    }),
  );
  assert.equal(done.status, 200);
  assert.ok(progress.length >= 1, 'at least one progress notification while waiting');
});
