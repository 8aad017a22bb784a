#!/bin/sh
# Runs inside a private mount namespace: overlays / (upper on a tmpfs), chroots into it and
# installs, checks, removes and purges the package there.
set -eu
deb=$1
work=$2
mount --make-rprivate /
mkdir -p "$work/ns"
mount -t tmpfs tmpfs "$work/ns"
mkdir -p "$work/ns/upper" "$work/ns/work" "$work/ns/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/ns/upper,workdir=$work/ns/work" "$work/ns/root"
root=$work/ns/root
for fs in proc sys dev dev/pts; do mount --rbind "/$fs" "$root/$fs"; done
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
cp "$deb" "$root/tmp/agent.deb"
cp "$(dirname "$0")/checks_in_root.sh" "$root/tmp/checks.sh"
cp "$(dirname "$0")/debian_names.txt" "$root/tmp/debian_names.txt"
chroot "$root" sh /tmp/checks.sh /tmp/agent.deb /tmp/debian_names.txt
