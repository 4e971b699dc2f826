#!/bin/sh
# The conformance suite as one CTest test: starts a bv-sandbox console ($BV_SANDBOX) and
# bv-mcp ($BV_MCP) listening on a free loopback port, runs run.sh against it with the
# sandbox's admin token, and stops both whatever the outcome.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${BV_SANDBOX:?the bv-sandbox binary}"
: "${BV_MCP:?the bv-mcp binary}"
work=$(mktemp -d)
sandbox=
mcp=
stop() {
  [ -n "$mcp" ] && kill "$mcp" 2>/dev/null && wait "$mcp" 2>/dev/null
  [ -n "$sandbox" ] && kill "$sandbox" 2>/dev/null && wait "$sandbox" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT INT TERM

# Waits up to ten seconds for a line matching $2 in file $1.
await() {
  i=0
  until grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
      echo "conformance: no line matching '$2' in $1:" >&2
      cat "$1" >&2
      exit 1
    fi
    sleep 0.1
  done
}

"$BV_SANDBOX" --ca-out "$work/ca.pem" >"$work/sandbox.out" 2>"$work/sandbox.err" &
sandbox=$!
await "$work/sandbox.out" '^https://'
server=$(head -n 1 "$work/sandbox.out")

"$BV_MCP" --server "$server" --ca-cert "$work/ca.pem" --plane adm --listen 127.0.0.1:0 \
  2>"$work/mcp.err" &
mcp=$!
await "$work/mcp.err" 'listen="http://127.0.0.1:'
port=$(sed -n 's/.*listen="http:\/\/127\.0\.0\.1:\([0-9]*\)\/mcp".*/\1/p' "$work/mcp.err" | head -n 1)

BV_CONFORMANCE_URL="http://127.0.0.1:$port/mcp" BV_CONFORMANCE_TOKEN=bvat_sandbox_admin \
  BV_CONFORMANCE_RESULTS="$work/results" sh "$here/run.sh" "$@"
