#!/bin/sh
# Runs the end-to-end test; installs the pinned client from package-lock.json first when
# node_modules is missing (a fresh clone).
set -e
cd "$(dirname "$0")"
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  npm ci --no-audit --no-fund
fi
exec node --test
