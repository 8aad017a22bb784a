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
# The same package at a higher version, for the upgrade.
cpack -G DEB -B "$work/next" -D CPACK_PACKAGE_VERSION=0.1.16+next1 --config "$build/CPackConfig.cmake" >/dev/null
next=$(ls "$work"/next/ostvane-agent_0.1.16+next1_*.deb) || fail "no package of the higher version built"
deb=$(ls "$work"/out/ostvane-agent_0.1.16_*.deb) || fail "no package built"
echo "package: $(basename "$deb")"

contents=$(dpkg-deb --contents "$deb")
for entry in \
  "-rwxr-xr-x root/root .* ./usr/bin/ostvane-agent" \
  "-rw-r--r-- root/root .* ./lib/systemd/system/ostvane-agent.service" \
  "-r--r----- root/root .* ./etc/sudoers.d/ostvane-agent" \
  "-rw-r--r-- root/root .* ./etc/default/ostvane-agent" \
  "-rwxr-xr-x root/root .* ./usr/libexec/ostvane-agent/restart-when-idle" \
  "-rw-r--r-- root/root .* ./usr/share/man/man8/ostvane-agent.8.gz" \
  "-rw-r--r-- root/root .* ./usr/share/bash-completion/completions/ostvane-agent"; do
  echo "$contents" | grep -Eq -- "^$entry\$" || fail "package lacks $entry"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libcurl4 libc6 libstdc++6 "sudo (>= 1.9.10)" adduser; do
  echo "$depends" | grep -qF "$need" || fail "Depends lacks $need"
done

visudo -cf "$src/packaging/sudoers" >/dev/null || fail "visudo refuses the sudo rules"

# lintian at its most pedantic: every tag it reports fails the test, but for those that
# lintian_accepted.txt names with the reason it is accepted.
lintian -EvIL +pedantic --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
tags=$(sed -n 's/^[EWIPX]: ostvane-agent[^:]*: \([^ ]*\).*/\1/p' "$work/lintian.txt" | sort -u)
for tag in $tags; do
  grep -q "^$tag " "$src/tests/packaging/lintian_accepted.txt" || fail "lintian reports $tag"
done

# Completion of flags with two dashes and of a value after "=".
bash "$src/tests/packaging/completion_test.sh" "$src/packaging/ostvane-agent.bash-completion" \
  || fail "bash completion"

unshare --mount --propagation private sh "$src/tests/packaging/install_in_namespace.sh" "$deb" "$work" \
  || fail "install test in the namespace failed"

# With systemd as PID 1 in the Debian root that scripts/test makes once (tests/packaging/make_root.sh).
root=$src/build/debian-root
if [ -e "$root/.ostvane-root-complete" ] && command -v systemd-nspawn >/dev/null; then
  sh "$src/tests/packaging/life_in_booted_root.sh" "$root" "$deb" "$next" "$work" \
    || fail "the package's life under systemd failed"
else
  echo "SKIP the life under systemd: no Debian root at $root or no systemd-nspawn; the unit's links"
  echo "     and the state of deb-systemd-helper were checked in the namespace instead"
fi
echo "PASS"
