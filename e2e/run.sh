#!/bin/sh
# Runs end-to-end test files (default: the MCP layer's own, mcp.test.mjs); installs the
# pinned client from package-lock.json first when node_modules is missing (a fresh
# clone). Each CTest test names its own file, so that one suite's environment never
# meets another suite's tests.
set -e
cd "$(dirname "$0")"
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  npm ci --no-audit --no-fund
fi
if [ $# -eq 0 ]; then
  set -- mcp.test.mjs
fi
exec node --test "$@"
