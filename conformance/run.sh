#!/bin/sh
# Runs the official MCP conformance suite's server checks against a running bv-mcp in
# Streamable HTTP mode:
#
#   BV_CONFORMANCE_URL=http://127.0.0.1:PORT/mcp BV_CONFORMANCE_TOKEN=bvat_... conformance/run.sh
#
# Arguments go to the suite after ours, e.g. `--scenario ping` or `--suite all` (the default
# suite leaves out the scenarios the suite itself still calls pending). baseline.yml lists
# the scenarios our server cannot pass, each with its reason; the run fails on any other
# failing scenario, and on a listed one that passes, so that the list stays true. Each
# scenario's checks are saved under BV_CONFORMANCE_RESULTS (default conformance/results/).
#
# The suite needs Node 22 and the machine has 20: scripts/setup installs the pinned suite
# and a Node 22 of its own into conformance/node_modules; nothing is fetched here.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
node=$here/node_modules/node/bin/node
suite=$here/node_modules/@modelcontextprotocol/conformance/dist/index.js
if [ ! -x "$node" ] || [ ! -f "$suite" ]; then
  echo "conformance: the suite is not installed; run scripts/setup" >&2
  exit 2
fi
: "${BV_CONFORMANCE_URL:?the server's MCP endpoint, e.g. http://127.0.0.1:8080/mcp}"
: "${BV_CONFORMANCE_TOKEN:?an automation token of the console (bvat_...)}"
export BV_CONFORMANCE_URL BV_CONFORMANCE_TOKEN

results=${BV_CONFORMANCE_RESULTS:-$here/results}
mkdir -p "$results"
# Only what an earlier run left, so that the report judges this run alone.
rm -rf "$results"/server-*

status=0
"$node" --import "$here/bearer.mjs" "$suite" server --url "$BV_CONFORMANCE_URL" \
  --expected-failures "$here/baseline.yml" --output-dir "$results" "$@" || status=$?
echo
report=0
"$node" "$here/report.mjs" "$results" "$here/baseline.yml" || report=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
exit "$report"
