#!/bin/sh
# Runs as root inside the overlaid root: everything it changes vanishes with the namespace.
set -eu
deb=$1
names=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
mode_owner() { stat -c '%a %U:%G' "$1"; }
allowed() { sudo -n -l -U ostvane "$@" >/dev/null 2>&1; }

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-download "$deb" >/dev/null 2>&1 || dpkg -i "$deb" >/dev/null \
  || fail "the package does not install"
getent passwd ostvane >/dev/null || fail "no system user ostvane"
[ "$(mode_owner /etc/quorvel)" = "750 ostvane:ostvane" ] || fail "/etc/quorvel is $(mode_owner /etc/quorvel)"
[ "$(mode_owner /var/lib/quorvel)" = "755 ostvane:ostvane" ] || fail "/var/lib/quorvel is $(mode_owner /var/lib/quorvel)"
[ "$(mode_owner /etc/sudoers.d/ostvane-agent)" = "440 root:root" ] || fail "sudoers drop-in mode"
[ -L /etc/systemd/system/multi-user.target.wants/ostvane-agent.service ] || fail "unit not enabled"
systemd-analyze verify /lib/systemd/system/ostvane-agent.service || fail "systemd-analyze verify"

# The Docker rules name /usr/bin/docker; give sudo a program there to match.
[ -e /usr/bin/docker ] || { printf '#!/bin/sh\nexit 0\n' > /usr/bin/docker; chmod 755 /usr/bin/docker; }
opts="-o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold"
for cmd in "/usr/bin/apt-get update" "/usr/bin/apt-get install -y $opts n1 n2 n3" \
  "/usr/bin/apt-get install --only-upgrade -y $opts nginx" "/usr/bin/apt-get upgrade -y $opts" \
  "/usr/bin/apt-get upgrade -y -o DPkg::Lock::Timeout=5 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold" \
  "/usr/bin/apt-get install --dry-run --yes libc6:amd64" "/usr/bin/dpkg --configure -a" \
  "/usr/bin/docker pull nginx:1.25" "/usr/bin/docker image inspect registry.example:5000/app:1.2" \
  "/usr/bin/docker manifest inspect nginx"; do
  # shellcheck disable=SC2086
  allowed $cmd || fail "sudo refuses: $cmd"
done
allowed /usr/bin/apt-get install -y -o APT::Update::Pre-Invoke::=x && fail "sudo allows an -o option"
# Only the agent's own -o values, all three, in its order; dpkg only finishes a run.
# shellcheck disable=SC2086
for cmd in "/usr/bin/apt-get upgrade -y" "/usr/bin/apt-get install -y nginx" \
  "/usr/bin/apt-get upgrade -y -o DPkg::Lock::Timeout=0 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold" \
  "/usr/bin/apt-get upgrade -y -o DPkg::Lock::Timeout=30 -o Dpkg::Options::=--force-confnew -o Dpkg::Options::=--force-confold" \
  "/usr/bin/apt-get upgrade -y $opts -o APT::Update::Pre-Invoke::=x" \
  "/usr/bin/apt-get install -y $opts -o APT::Update::Pre-Invoke::=x nginx" \
  "/usr/bin/apt-get install --only-upgrade -y $opts nginx -oAPT::Update::Pre-Invoke::=x" \
  "/usr/bin/dpkg --configure nginx" "/usr/bin/dpkg --configure -a --force-all" "/usr/bin/dpkg -i /tmp/x.deb"; do
  # shellcheck disable=SC2086
  allowed $cmd && fail "sudo allows: $cmd"
done
# The variables that keep package managers from asking pass through sudo, and no others of theirs.
keep=$(sudo -n -l -U ostvane | grep -o 'env_keep+="[^"]*"' | sed 's/^env_keep+="//; s/"$//' | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$keep" = "APT_LISTCHANGES_FRONTEND DEBIAN_FRONTEND NEEDRESTART_MODE http_proxy https_proxy no_proxy " ] \
  || fail "sudo keeps: $keep"
allowed /usr/bin/apt-get install -y 'x -oAPT::Update::Pre-Invoke::=y' && fail "sudo allows an option inside a name"
allowed /usr/bin/apt-get remove -y x && fail "sudo allows apt-get remove"
allowed /usr/bin/docker run x && fail "sudo allows docker run"
for ref in http://127.0.0.1:5000/app 'a\b' -v; do
  allowed /usr/bin/docker pull "$ref" && fail "sudo allows docker pull $ref"
done
# The one table of Debian names that the agent's grammar test reads too, in every install form.
while read -r verdict word; do
  case $verdict in accept | refuse) ;; *) continue ;; esac
  for form in "install -y $opts nginx" "install --only-upgrade -y $opts" "install --dry-run --yes"; do
    # shellcheck disable=SC2086
    if allowed /usr/bin/apt-get $form "$word"; then got=accept; else got=refuse; fi
    [ "$got" = "$verdict" ] || fail "sudo should $verdict: apt-get $form $word"
  done
done < "$names"
allowed /bin/sh && fail "sudo allows a shell"
sudo -n -l -U ostvane | grep -q 'apt-get update' || fail "sudo -l does not list the rules"

# An upgrade never touches config.json; purge removes the agent's files and keeps the user.
printf '{"server_url": "http://x"}' > /etc/quorvel/config.json
dpkg -i "$deb" >/dev/null || fail "reinstall"
[ "$(cat /etc/quorvel/config.json)" = '{"server_url": "http://x"}' ] || fail "upgrade touched config.json"
dpkg -r ostvane-agent >/dev/null || fail "remove"
[ ! -e /usr/bin/ostvane-agent ] || fail "binary left after remove"
[ -e /etc/quorvel/config.json ] || fail "remove deleted the configuration"
# Without systemd running, what the maintainer scripts leave is in the unit links and in the
# state files of deb-systemd-helper: masked while removed, unmasked and enabled when installed again.
unit=ostvane-agent.service
masked=/var/lib/systemd/deb-systemd-helper-masked/$unit
[ "$(readlink /etc/systemd/system/$unit)" = /dev/null ] && [ -e "$masked" ] || fail "remove did not mask the unit"
dpkg -i "$deb" >/dev/null || fail "install after remove"
[ ! -e /etc/systemd/system/$unit ] && [ ! -e "$masked" ] || fail "the unit stays masked after installing again"
[ -L /etc/systemd/system/multi-user.target.wants/$unit ] || fail "unit not enabled after installing again"
dpkg -r ostvane-agent >/dev/null || fail "remove again"
dpkg -P ostvane-agent >/dev/null || fail "purge"
[ ! -e /etc/quorvel ] || fail "/etc/quorvel left after purge"
[ ! -e /var/lib/quorvel ] || fail "/var/lib/quorvel left after purge"
[ ! -e /etc/sudoers.d/ostvane-agent ] || fail "sudoers drop-in left after purge"
getent passwd ostvane >/dev/null || fail "purge removed the system user"
[ ! -e /etc/systemd/system/$unit ] && [ ! -e "$masked" ] || fail "the unit stays masked after purge"
[ ! -e /var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also ] || fail "enable state left after purge"
echo "namespace checks passed"
