#!/bin/sh
# Checks the systemd unit with systemd-analyze, its ExecStart pointed at a built bv-mcp
# ($1), since the installed path does not exist on a build machine.
set -eu
unit=$(mktemp -d)/bv-mcp.service
sed "s|^ExecStart=/usr/bin/bv-mcp|ExecStart=$1|" "$(dirname "$0")/bv-mcp.service" > "$unit"
systemd-analyze verify "$unit"
