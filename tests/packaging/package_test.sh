#!/bin/sh
# Builds the Debian package, checks its contents, lintian, the sudo rules and the unit, then
# installs, removes and purges it inside a private mount namespace over an overlay of /, so
# the host never changes. Usage: package_test.sh <build dir> <source dir>
set -eu
build=$1
src=$2
work=$(mktemp -d /tmp/ostvane-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/out/ostvane-agent_0.1.16_*.deb) || fail "no package built"
echo "package: $(basename "$deb")"

contents=$(dpkg-deb --contents "$deb")
for entry in \
  "-rwxr-xr-x root/root .* ./usr/bin/ostvane-agent" \
  "-rw-r--r-- root/root .* ./lib/systemd/system/ostvane-agent.service" \
  "-r--r----- root/root .* ./etc/sudoers.d/ostvane-agent" \
  "-rw-r--r-- root/root .* ./usr/share/man/man8/ostvane-agent.8.gz" \
  "-rw-r--r-- root/root .* ./usr/share/bash-completion/completions/ostvane-agent"; do
  echo "$contents" | grep -Eq -- "^$entry\$" || fail "package lacks $entry"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libcurl4 libc6 libstdc++6 sudo adduser; do
  echo "$depends" | grep -q "$need" || fail "Depends lacks $need"
done

visudo -cf "$src/packaging/sudoers" >/dev/null || fail "visudo refuses the sudo rules"

# lintian: errors fail the test; warnings are printed for the record.
lintian --tag-display-limit 0 "$deb" \
  > "$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi

unshare --mount --propagation private sh "$src/tests/packaging/install_in_namespace.sh" "$deb" "$work" \
  || fail "install test in the namespace failed"
echo "PASS"
