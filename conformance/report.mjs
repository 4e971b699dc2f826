// Reads the checks the suite saved (one directory per scenario) and judges them against the
// baseline the way the suite does: a scenario fails on any FAILURE or WARNING check. The
// suite's own summary of a full run names failing scenarios but not the failing checks nor
// why, and its last line counts the baseline's expected failures as failures; this prints
// both, and ends with a closing line that counts those as skipped instead.
//
//   node report.mjs RESULTS_DIR BASELINE_YML
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { parse } from 'yaml';

const [resultsDir, baselinePath] = process.argv.slice(2);
const expected = new Set((parse(readFileSync(baselinePath, 'utf8')) ?? {}).server ?? []);

// server-<scenario>-<ISO time with ":" and "." as "-">, as the suite names them.
const dirName = /^server-(.+)-(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z)$/;
const runs = (existsSync(resultsDir) ? readdirSync(resultsDir) : [])
  .map((d) => [d, dirName.exec(d)])
  .filter(([d, m]) => m && existsSync(join(resultsDir, d, 'checks.json')))
  .sort((a, b) => a[1][2].localeCompare(b[1][2]));

let passed = 0;
let failed = 0;
let skipped = 0;
for (const [d, [, scenario]] of runs) {
  const checks = JSON.parse(readFileSync(join(resultsDir, d, 'checks.json'), 'utf8'));
  const bad = checks.filter((c) => c.status === 'FAILURE' || c.status === 'WARNING');
  const why = (c) => `${c.status} ${c.id}${c.errorMessage ? `: ${c.errorMessage}` : ''}`;
  if (bad.length === 0 && !expected.has(scenario)) {
    passed++;
  } else if (bad.length === 0) {
    failed++;
    console.log(`STALE ${scenario}: passes now; take it out of baseline.yml`);
  } else if (expected.has(scenario)) {
    skipped++;
    console.log(`expected ${scenario}: ${why(bad[0])}`);
  } else {
    failed++;
    console.log(`FAILED ${scenario}:`);
    for (const c of bad) console.log(`  ${why(c)}`);
  }
}
if (runs.length === 0) {
  console.log(`no scenario left results in ${resultsDir}`);
  failed++;
}
console.log(`conformance: ${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 ? 1 : 0);
