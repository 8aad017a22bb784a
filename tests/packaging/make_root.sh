#!/bin/sh
# Makes the Debian 12 root that the package test boots with systemd as PID 1, once: a minimal
# system with what the package depends on, so that installing it there needs no network.
# Usage: make_root.sh <directory> (kept when it is complete; scripts/test calls this).
set -eu
root=$1
stamp=$root/.ostvane-root-complete
[ -e "$stamp" ] && exit 0
command -v debootstrap >/dev/null || { echo "make_root.sh: debootstrap is missing" >&2; exit 1; }
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p; s/^deb \(http[^ ]*debian\) .*/\1/p' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1)
rm -rf "$root"
mkdir -p "$root"
echo "Making the Debian root for the package test in $root (once)"
debootstrap --variant=minbase \
  --include=systemd,systemd-sysv,dbus,sudo,adduser,libcurl4,libfmt9,libpcre2-8-0 \
  bookworm "$root" "${mirror:-http://deb.debian.org/debian}" >"$root.log" 2>&1 \
  || { tail -n 20 "$root.log" >&2; exit 1; }
rm -f "$root/var/cache/apt/archives/"*.deb
# Booted only to run one service: no console login, no networking of its own.
ln -sf /dev/null "$root/etc/systemd/system/console-getty.service"
ln -sf /dev/null "$root/etc/systemd/system/getty@.service"
touch "$stamp"
