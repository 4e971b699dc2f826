#!/bin/sh
# Checks the systemd unit with systemd-analyze, its ExecStart pointed at a built bv-mcp
# ($1), since the installed path does not exist on a build machine, and its
# Documentation= looked up among the built manual pages ($2, a folder holding man1/).
set -eu
[ $# -ge 2 ] && export MANPATH="$2:"
unit=$(mktemp -d)/bv-mcp.service
sed "s|^ExecStart=/usr/bin/bv-mcp|ExecStart=$1|" "$(dirname "$0")/bv-mcp.service" > "$unit"
systemd-analyze verify "$unit"
