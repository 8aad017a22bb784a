#!/bin/sh
# The package's whole life under systemd as PID 1: boots the Debian root of make_root.sh in a
# private PID namespace (a throw-away overlay over it, no network), then installs, registers,
# starts, upgrades from the shell and from below the service itself, removes, installs again
# and purges. Usage: life_in_booted_root.sh <root> <package> <package of a higher version> <work>
set -eu
root=$1
work=$4
fail() { echo "FAIL: $*" >&2; [ -s "$work/boot.log" ] && tail -n 20 "$work/boot.log" >&2; exit 1; }
mkdir -p "$work/life"
cp "$2" "$work/life/agent.deb"
cp "$3" "$work/life/agent-next.deb"

systemd-nspawn -q -D "$root" --volatile=overlay --register=no --keep-unit --boot --private-network \
  --bind-ro="$work/life:/life" >"$work/boot.log" 2>&1 &
nspawn=$!
trap 'kill "$nspawn" 2>/dev/null; wait "$nspawn" 2>/dev/null || true' EXIT
leader=""
for _ in $(seq 100); do
  leader=$(cut -d' ' -f1 "/proc/$nspawn/task/$nspawn/children" 2>/dev/null || true)
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
  leader=""; sleep 0.2
done
[ -n "$leader" ] || fail "systemd did not start in the root"
in_root() { nsenter -t "$leader" -a "$@"; }
state=""
for _ in $(seq 150); do
  state=$(in_root systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.2
done
case $state in running | degraded) ;; *) fail "the booted root is $state" ;; esac
unit=ostvane-agent.service
show() { in_root systemctl show -P "$1" "$unit"; }
# Waits up to 30 s for the unit's property to take a value other than the one given.
changes() {
  for _ in $(seq 150); do [ "$(show "$1")" != "$2" ] && return 0; sleep 0.2; done
  return 1
}
apt() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@" >/dev/null 2>&1; }

apt install /life/agent.deb || fail "apt-get install of the package"
[ "$(in_root systemctl is-enabled "$unit")" = enabled ] || fail "not enabled by the installation"
[ "$(show ActiveState)" = inactive ] || fail "started before registration"
in_root systemctl start "$unit"
[ "$(show ConditionResult)" = no ] || fail "an unregistered agent was started"
in_root systemctl status "$unit" 2>&1 | grep -q 'ConditionPathExists=/etc/quorvel/config.json was not met' \
  || fail "systemctl status does not say why the agent did not start"

# Registered as -register leaves it: the identity saved, owned by the service. The server is
# unreachable here, so the loop only logs failed check-ins and goes on.
in_root sh -c 'printf "%s\n" "{\"server_url\": \"http://127.0.0.1:9\", \"agent_id\": \"0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b\", \"token\": \"t\", \"refresh_token\": \"r\"}" > /etc/quorvel/config.json; chown ostvane:ostvane /etc/quorvel/config.json; chmod 600 /etc/quorvel/config.json'
config=$(in_root cat /etc/quorvel/config.json)
in_root systemctl enable --now "$unit" || fail "enable --now after registration"
[ "$(show ActiveState)" = active ] || fail "not running after enable --now"
first=$(show MainPID)

apt install /life/agent-next.deb || fail "apt-get install of the higher version"
changes MainPID "$first" || fail "the upgrade did not restart the service"
[ "$(show ActiveState)" = active ] || fail "not running after the upgrade"
[ "$(in_root cat /etc/quorvel/config.json)" = "$config" ] || fail "the upgrade changed config.json"
in_root dpkg-query -W -f='${Version}' ostvane-agent | grep -q next || fail "higher version not installed"

# Ordered from below the service: a stand-in for the agent installs the package once, writes
# down that it went on afterwards (where the agent reports), then sleeps as the agent does
# between check-ins. Restarting it before that would lose the report.
in_root mkdir -p /etc/systemd/system/$unit.d
in_root sh -c "cat > /etc/systemd/system/$unit.d/self-upgrade.conf" <<'CONF'
[Service]
User=root
ExecStart=
ExecStart=/bin/sh -c '[ -e /run/upgraded ] || { touch /run/upgraded; dpkg -i /life/agent.deb >/dev/null 2>&1; echo $$$$ > /run/reported; }; exec sleep 600'
CONF
in_root systemctl daemon-reload
in_root systemctl restart "$unit"
upgrader=$(show MainPID)
for _ in $(seq 150); do in_root test -e /run/reported && break; sleep 0.2; done
in_root test -e /run/reported || fail "the upgrade from below the service ended its process before it went on"
[ "$(in_root cat /run/reported)" = "$upgrader" ] || fail "the report came from another process"
changes MainPID "$upgrader" || fail "the service was not restarted after the upgrade from below it"
[ "$(show ActiveState)" = active ] || fail "not running after the upgrade from below it"
in_root rm -r /etc/systemd/system/$unit.d
in_root systemctl daemon-reload

apt remove ostvane-agent || fail "apt-get remove"
[ "$(show ActiveState)" = inactive ] || fail "still running after remove"
in_root test -e /etc/quorvel/config.json || fail "remove deleted the configuration"
apt install /life/agent.deb || fail "apt-get install after remove"
in_root systemctl enable --now "$unit" || fail "enable --now after remove and install again"
[ "$(show ActiveState)" = active ] || fail "not running after installing again"

apt purge ostvane-agent || fail "apt-get purge"
in_root test ! -e /etc/quorvel || fail "/etc/quorvel left after purge"
in_root test ! -L /etc/systemd/system/$unit || fail "the unit is left masked after purge"
[ "$(show LoadState)" = not-found ] || fail "the unit is $(show LoadState) after purge"
echo "booted life checks passed"
