// The scripted MCP session of scripts/demo: the official TypeScript SDK client starts
// bv-mcp against a running bv-sandbox, as an MCP host would, and shows the main job step
// by step: the tools offered, a read, the two-step update of a user (the server's dry
// run as preview, then the confirmed write), the 412 hint when the user changed in
// between, and the resources. Then a second, short session with --confirm human, behind a
// host that can ask the person (MCP elicitation): a scripted person reads the message and
// the form the program asks with, approves a change of email and declines a deletion,
// and the console shows what was and was not sent. Exits non-zero when a step does not
// come out as it should.
//
// Run: BV_MCP=... BV_SANDBOX_URL=... BV_SANDBOX_CA=... BV_MCP_TOKEN=... node demo.mjs
import assert from 'node:assert/strict';
import { attachSandbox, connect, errorJSON, okJSON, resultJSON } from './sandbox.mjs';

const program = process.env.BV_MCP;
const sandbox = attachSandbox(process.env.BV_SANDBOX_URL, process.env.BV_SANDBOX_CA);
const token = process.env.BV_MCP_TOKEN;

const say = (text) => console.log(`   ${text}`);
const step = (text) => console.log(`\n-- ${text}`);
const short = (value, max = 110) => {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > max ? text.slice(0, max - 3) + '...' : text;
};

const { client, stderr } = await connect(program, sandbox, { token });
try {
  step('initialize');
  const version = client.getServerVersion();
  say(`connected to ${version.name} ${version.version}`);
  say(`instructions: ${short(client.getInstructions(), 100)}`);
  const { tools } = await client.listTools();
  const reads = tools.filter((t) => t.annotations?.readOnlyHint).length;
  say(`${tools.length} tools offered (${reads} reads, ${tools.length - reads} changes) for the token's scope`);
  say(`for example: ${tools.slice(0, 6).map((t) => t.name).join(', ')}, ...`);

  step('a read: list_users {"limit": 3}');
  const list = resultJSON(await client.callTool({ name: 'list_users', arguments: { limit: 3 } }));
  assert.equal(list.status, 200);
  say(`status ${list.status}, ${list.body.length} of ${list.total} users:`);
  for (const u of list.body) say(`  ${u.id}  ${u.name.padEnd(14)} ${u.displayName}`);

  const user = list.body[0];
  const args = { id: user.id, body: { displayName: `${user.displayName} (Finance)` } };
  step(`two-step update, first call: update_user ${short(args)}`);
  const preview = resultJSON(await client.callTool({ name: 'update_user', arguments: args }));
  assert.equal(preview.status, 'confirmationRequired');
  say(`${preview.status}: the server's dry run says valid=${preview.preview.valid}, nothing stored`);
  for (const change of preview.preview.changes) say(`  ${change.op} ${change.path}: ${short(change.from)} -> ${short(change.to)}`);
  say(`bound to the user's entity tag ${preview.etag}`);
  say(`confirmToken ${short(preview.confirmToken, 60)}`);

  step('two-step update, second call: the same arguments plus confirm');
  const written = okJSON(
    await client.callTool({ name: 'update_user', arguments: { ...args, confirm: preview.confirmToken } }),
  );
  say(`status ${written.status}: displayName is now "${written.body.displayName}", new entity tag ${written.etag}`);

  step('the user changes between preview and confirmation');
  const again = { id: user.id, body: { description: 'Moved to the finance team' } };
  const second = resultJSON(await client.callTool({ name: 'update_user', arguments: again }));
  assert.equal(second.status, 'confirmationRequired');
  say(`preview taken at entity tag ${second.etag}`);
  const behind = await sandbox.control('PATCH', `objects/adm/users/${user.id}`, { description: 'Changed by a colleague' });
  say(`meanwhile a colleague edits the user: the tag is now ${behind.body.etag}`);
  const late = await client.callTool({ name: 'update_user', arguments: { ...again, confirm: second.confirmToken } });
  const refusal = errorJSON(late);
  assert.equal(refusal.error.status, 412);
  say(`the confirmed write is refused: HTTP ${refusal.error.status} ${refusal.error.code}`);
  say(`hint for the agent: "${refusal.hint}"`);

  step('resources: what the agent can read besides the tools');
  const { resources } = await client.listResources();
  for (const r of resources) say(`${r.uri.padEnd(24)} ${r.name}`);
  const schema = await client.readResource({ uri: 'brimvale://schema/User' });
  const properties = Object.keys(JSON.parse(schema.contents[0].text).properties ?? {});
  say(`brimvale://schema/User: ${properties.length} properties (${properties.slice(0, 5).join(', ')}, ...)`);
} finally {
  await client.close();
}
if (/ ERR /.test(stderr())) {
  console.error(stderr());
  process.exit(1);
}

// The person, as a host would ask them: what they are shown, then their answer. The
// answers come from a script, in order.
const answers = [];
const person = async ({ params }) => {
  say('the host asks the person:');
  const lines = params.message.split('\n');
  for (const line of lines.slice(0, 12)) say(`  | ${short(line, 100)}`);
  say(`  | ... (${lines.length} lines in all)`);
  const fields = Object.entries(params.requestedSchema.properties).map(([name, f]) => `${name}: ${f.type}`);
  say(`  form: ${fields.join(', ')}; required: ${params.requestedSchema.required.join(', ')}`);
  const answer = answers.shift();
  say(`the person answers ${JSON.stringify(answer)}`);
  return answer;
};
const human = await connect(program, sandbox, {
  token,
  extra: ['--confirm', 'human'],
  capabilities: { elicitation: {} },
  onElicit: person,
});
try {
  step('a second session with --confirm human: the person confirms through the host');
  const { tools } = await human.client.listTools();
  const withConfirm = tools.filter((t) => t.inputSchema.properties?.confirm).length;
  say(`${tools.length} tools, ${withConfirm} with a confirm argument; instructions: ${short(human.client.getInstructions().match(/Writes that need[^.]*\./)?.[0], 100)}`);

  const [first, second] = resultJSON(await human.client.callTool({ name: 'list_users', arguments: { limit: 2 } })).body;
  const email = `${first.name}@finance.example.com`;
  step(`one call: update_user {"id": "${first.id}", "body": {"email": "${email}"}}`);
  answers.push({ action: 'accept', content: { approve: true } });
  await sandbox.clearLog();
  const updated = okJSON(await human.client.callTool({ name: 'update_user', arguments: { id: first.id, body: { email } } }));
  assert.equal(updated.body.email, email);
  say(`status ${updated.status}: the email is now ${updated.body.email}`);
  const sent = (await sandbox.requestLog()).map((r) => [r.method, r.query && `?${r.query}`, r.ifMatch && `If-Match ${r.ifMatch}`].filter(Boolean).join(' '));
  say(`the console saw: ${sent.join(', ')}`);

  step(`one call: delete_user {"id": "${second.id}"}; the person declines`);
  answers.push({ action: 'decline' });
  await sandbox.clearLog();
  const declined = okJSON(await human.client.callTool({ name: 'delete_user', arguments: { id: second.id } }));
  assert.equal(declined.status, 'declined');
  say(`the agent gets ${JSON.stringify(declined)}`);
  const writes = (await sandbox.requestLog()).filter((r) => r.method !== 'GET' && !r.query.includes('dryRun'));
  assert.equal(writes.length, 0);
  const still = await sandbox.control('GET', `objects/adm/users/${second.id}`);
  assert.equal(still.status, 200);
  say(`nothing was deleted: ${second.id} is still there`);

  step('the audit lines of the writes sent (standard error of bv-mcp)');
  for (const line of human.stderr().split('\n').filter((l) => l.includes('fn="audit"'))) say(line.replace(/^.* > /, ''));
} finally {
  await human.client.close();
}
if (/ ERR /.test(human.stderr())) {
  console.error(human.stderr());
  process.exit(1);
}
