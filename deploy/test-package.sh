#!/usr/bin/env bash
# Installs the Debian package ($1) into a throw-away root with dpkg, against a copy of this
# machine's package database (so its dependencies must be ones this machine satisfies),
# then runs what it installed: --version, --help, the manual page through man -l, and a
# --check against a sandbox console ($2, bv-sandbox). Removes the package again and
# fails if anything stays behind, or if the package holds any file outside the list below
# (the sandbox, test data and keys must never ship).
set -euo pipefail
deb=$1 sandbox=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  [[ -n $sandbox_pid ]] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

root=$work/root admin=$work/root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
cp /var/lib/dpkg/status "$admin/status"
touch "$admin/available"
# --path-include undoes the host's path-exclude settings (slim images drop man pages and
# documentation), which would otherwise hide what the package installs.
dpkg=(dpkg --root="$root" --log=/dev/null --path-include='*')
[[ $(id -u) == 0 ]] || dpkg+=(--force-not-root)
"${dpkg[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --install failed"; }

installed=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' bv-mcp)
[[ $installed == "install ok installed "* ]] || fail "dpkg reports bv-mcp as '$installed'"
version=${installed##* }

# What the package may hold: the program, its page, its documentation and its unit.
while read -r path; do
  [[ -d $root$path ]] && continue
  case $path in
    /usr/bin/bv-mcp | /usr/share/man/man1/bv-mcp.1.gz | /usr/lib/systemd/system/bv-mcp.service | \
      /usr/share/doc/bv-mcp/README.md | /usr/share/doc/bv-mcp/copyright | \
      /usr/share/doc/bv-mcp/changelog.gz) ;;
    *) fail "the package holds $path" ;;
  esac
done < <(dpkg-query --admindir="$admin" -L bv-mcp)

program=$root/usr/bin/bv-mcp
got=$(env -i "$program" --version) || fail "--version exited with $?"
[[ $got == "bv-mcp $version "* ]] || fail "--version printed '$got', the package is $version"
env -i "$program" --help 2>"$work/help" || fail "--help exited with $?"
grep -q -- '-listen string' "$work/help" || fail "--help lacks the flags: $(head -3 "$work/help")"

# man -l reads the page as installed, compressed.
python3 "$here/manpage.py" check "$program" "$root/usr/share/man/man1/bv-mcp.1.gz" \
  "$here/../src/main/run.h"

unit=$root/usr/lib/systemd/system/bv-mcp.service
[[ $(grep '^ExecStart=' "$unit") == "ExecStart=/usr/bin/bv-mcp" ]] ||
  fail "the unit starts $(grep '^ExecStart=' "$unit"), not the installed program"

# The check against the sandbox: it prints its URL on its first line.
"$sandbox" --ca-out "$work/ca.pem" >"$work/sandbox.out" 2>"$work/sandbox.err" &
sandbox_pid=$!
for _ in $(seq 100); do
  [[ -s $work/sandbox.out ]] && break
  kill -0 "$sandbox_pid" 2>/dev/null || fail "bv-sandbox exited: $(cat "$work/sandbox.err")"
  sleep 0.1
done
url=$(head -1 "$work/sandbox.out")
[[ $url == https://* ]] || fail "bv-sandbox printed '$url'"
env -i BV_MCP_TOKEN=bvat_sandbox_admin "$program" --check --server "$url" --plane adm \
  --ca-cert "$work/ca.pem" >"$work/check" 2>"$work/check.err" ||
  fail "--check exited with $?: $(cat "$work/check.err")"
grep -q '^plane: *adm$' "$work/check" || fail "the check report names no plane: $(cat "$work/check")"
offered=$(sed -n 's/^tools offered: \([0-9]*\)$/\1/p' "$work/check")
[[ ${offered:-0} -gt 0 ]] || fail "the check report offers no tools: $(cat "$work/check")"

"${dpkg[@]}" --purge bv-mcp >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
left=$(find "$root" -type f -not -path "$admin/*")
[[ -z $left ]] || fail "files left after removal: $left"
echo "test-package: $(basename "$deb") installed, ran (--check offered $offered tools) and removed"
