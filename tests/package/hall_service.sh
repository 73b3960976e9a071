#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The hall's unit started by systemd under its sandbox, as on a server: a
# throwaway Debian 12 (mmdebstrap) with the floksi-hall package and nginx,
# booted in a container of its own (systemd-nspawn, its own network with
# only its loopback), where the enabled floksi-hall.service has started.
# Inside, through nginx with the example configuration (a self-signed
# certificate): the hall's health over TLS, a record's replay sent and
# listed (so the worker ran under the unit's system call filter and limits),
# a body over 1 MiB refused by nginx, replays sent too fast from one address
# turned away with 429; the hall's process without privileges, capabilities
# or a way to get them; a clean stop. The .debs come from package.sh.
# Skipped (77) not as root, where the container's tools cannot be had, or
# where no Debian root can be made (no mirror).
# Usage: hall_service.sh SOURCE-DIR DEB-DIR
set -u
src=$(cd "$1" && pwd)
debs=$2
say() { echo "hall_service: $*"; fail=1; }
skip() { echo "hall_service: skipped: $*"; exit 77; }
fail=0

[ "$(id -u)" = 0 ] || skip "not root (a container needs root)"
hall_deb=$(ls "$debs"/floksi-hall_*_*.deb 2>/dev/null) || skip "no floksi-hall package in $debs (package.deb makes it)"
for tool in systemd-nspawn mmdebstrap; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool (packages systemd-container, mmdebstrap)"
done

work=$(mktemp -d /var/tmp/floksi-hall-service.XXXXXX)
trap 'rm -rf "$work"' EXIT
root="$work/root"

# The package's own dependencies, and what the check inside uses.
deps=$(dpkg-deb -f "$hall_deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g' | grep -v '^$' | paste -sd, -)
timeout 600 mmdebstrap --variant=minbase --include="systemd,systemd-sysv,dbus,curl,openssl,nginx-light,$deps" \
  bookworm "$root" >"$work/mmdebstrap.log" 2>&1 || {
  tail -n 5 "$work/mmdebstrap.log"
  skip "no Debian root could be made here"
}
# Whether a container can run here at all (a chroot, or a machine without
# cgroups or namespaces, cannot): asked before the install, so that a
# package that does not install is never blamed on the machine.
timeout 120 systemd-nspawn -q --register=no --keep-unit --private-network -D "$root" \
  /bin/true >"$work/probe.log" 2>&1 </dev/null ||
  skip "systemd-nspawn cannot run a container here: $(grep -v '^$' "$work/probe.log" | tail -n 1)"
cp "$hall_deb" "$root/var/tmp/"
timeout 120 systemd-nspawn -q --register=no --keep-unit --private-network -D "$root" \
  dpkg -i "/var/tmp/$(basename "$hall_deb")" >"$work/install.log" 2>&1 </dev/null ||
  { cat "$work/install.log"; say "floksi-hall does not install in a fresh Debian 12"; exit 1; }

# nginx in front of the hall with the example configuration, on this
# container's loopback.
mkdir -p "$root/etc/ssl/floksi-hall"
sed 's/server_name hall.example.org;/server_name localhost;/' "$src/docs/nginx-floksi-hall.conf" \
  >"$root/etc/nginx/conf.d/floksi-hall.conf"
rm -f "$root/etc/nginx/sites-enabled/default"
cp "$src/tests/replays/corpus/window_score_rank11_debut2_hint_f2.replay" "$root/var/tmp/record.replay"

# The check, run by a unit of its own once the system is up; it powers the
# container off whatever it finds.
cat >"$root/usr/local/sbin/hall-check" <<'EOF'
#!/bin/sh
exec >/var/tmp/hall-check.log 2>&1
fail() { echo "hall-check: $*"; }
hall=http://127.0.0.1:8866
proxy=https://localhost
for _ in $(seq 1 100); do curl -fsS "$hall/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
systemctl is-active floksi-hall.service >/dev/null || fail "floksi-hall.service is not active: $(systemctl status floksi-hall --no-pager)"

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -keyout /etc/ssl/floksi-hall/privkey.pem -out /etc/ssl/floksi-hall/fullchain.pem 2>/dev/null
nginx -t 2>/var/tmp/nginx-t.txt || fail "nginx -t: $(cat /var/tmp/nginx-t.txt)"
systemctl restart nginx || fail "nginx does not start: $(journalctl -u nginx --no-pager | tail -5)"

health=$(curl -ksS --max-time 10 "$proxy/api/health")
case $health in *'"ok":true'*|*'"ok": true'*) ;; *) fail "the health through nginx: $health" ;; esac

# A record's replay, through nginx, verified by the worker the hall starts.
answer=$(curl -ksS --max-time 10 --data-binary @/var/tmp/record.replay "$proxy/api/replays")
id=$(echo "$answer" | sed -n 's/.*"id": *"\([0-9a-f]*\)".*/\1/p')
[ -n "$id" ] || fail "the replay was not taken: $answer"
state=""
for _ in $(seq 1 100); do
  state=$(curl -ksS --max-time 10 "$proxy/api/replays/$id" | sed -n 's/.*"state": *"\([a-z]*\)".*/\1/p')
  case $state in queued|verifying|"") sleep 0.1 ;; *) break ;; esac
done
[ "$state" = listed ] || fail "the replay is $state, not listed: $(curl -ksS "$proxy/api/replays/$id"; journalctl -u floksi-hall --no-pager | tail -5)"

# Over 1 MiB: nginx's own 413 (its page, not the hall's JSON), before the
# hall sees it.
head -c 1100000 /dev/zero >/var/tmp/big
code=$(curl -ks -o /var/tmp/big.answer -w '%{http_code}' --max-time 10 --data-binary @/var/tmp/big "$proxy/api/replays")
[ "$code" = 413 ] && grep -q nginx /var/tmp/big.answer ||
  fail "a body over 1 MiB got $code from $(grep -q nginx /var/tmp/big.answer && echo nginx || echo the hall), not 413 from nginx"
# Sent too fast from one address: the burst of 10 after the first (taken
# above), then 429 from nginx, long before the hall's own limit.
codes=""
for _ in $(seq 1 12); do
  codes="$codes $(curl -ks -o /dev/null -w '%{http_code}' --max-time 10 --data-binary 'not a replay' "$proxy/api/replays")"
done
case $codes in *429*) ;; *) fail "12 replays at once got$codes, never 429" ;; esac

# The walls of the hall's process, and of the worker's.
pid=$(systemctl show -P MainPID floksi-hall)
grep -q '^NoNewPrivs:[[:space:]]*1$' /proc/$pid/status || fail "the hall may gain privileges"
grep -q '^Seccomp:[[:space:]]*2$' /proc/$pid/status || fail "the hall has no system call filter"
grep -q '^CapEff:[[:space:]]*0*$' /proc/$pid/status || fail "the hall has capabilities"
grep -q '^CapBnd:[[:space:]]*0*$' /proc/$pid/status || fail "the hall can get capabilities"
uid=$(awk '/^Uid:/ {print $2}' /proc/$pid/status)
[ "$uid" != 0 ] || fail "the hall runs as root"
[ -f /var/lib/private/floksi-hall/hall.db ] || fail "no database in /var/lib/floksi-hall"
echo "hall-check: $(systemd-analyze security floksi-hall.service --no-pager 2>/dev/null | tail -n 1)"

# The daily backup: off as installed, turned on and run at once as the
# operator's page says, its copy checked as the page says.
! systemctl is-enabled floksi-hall-backup.timer >/dev/null 2>&1 || fail "floksi-hall-backup.timer is on before anyone turned it on"
systemctl enable --now floksi-hall-backup.timer || fail "floksi-hall-backup.timer cannot be turned on"
systemctl start floksi-hall-backup.service ||
  fail "the backup failed: $(journalctl -u floksi-hall-backup --no-pager | tail -5)"
copy=$(ls /var/lib/floksi-hall/backups/ | grep '^daily-.*\.db$' | head -n 1)
[ -n "$copy" ] || fail "no backup in /var/lib/floksi-hall/backups: $(ls -la /var/lib/floksi-hall/backups/)"
floksi-hall check --db="sqlite:/var/lib/floksi-hall/backups/$copy" >/var/tmp/backup-check.txt 2>&1 ||
  fail "the backup does not check: $(cat /var/tmp/backup-check.txt)"
grep -q '^  listed: 1$' /var/tmp/backup-check.txt || fail "the backup lacks the listed record: $(cat /var/tmp/backup-check.txt)"

systemctl stop floksi-hall.service
result=$(systemctl show -P Result floksi-hall)
[ "$result" = success ] || fail "floksi-hall did not stop cleanly: $result"
echo "hall-check: done"
systemctl poweroff
EOF
chmod +x "$root/usr/local/sbin/hall-check"
cat >"$root/etc/systemd/system/hall-check.service" <<'EOF'
[Unit]
After=multi-user.target floksi-hall.service
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/hall-check
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/hall-check.service "$root/etc/systemd/system/multi-user.target.wants/"
[ -L "$root/etc/systemd/system/multi-user.target.wants/floksi-hall.service" ] ||
  say "the package did not enable floksi-hall.service"

timeout -k 10 300 systemd-nspawn -q -b --register=no --keep-unit --private-network --console=pipe -D "$root" \
  >"$work/boot.log" 2>&1 </dev/null
status=$?
if [ ! -f "$root/var/tmp/hall-check.log" ]; then
  tail -n 30 "$work/boot.log"
  case $status in
    124|137) say "the container did not finish its check in 300 s" ;;
    *) skip "the container did not boot here (systemd-nspawn: $status)" ;;
  esac
  exit 1
fi
grep -q '^hall-check: done$' "$root/var/tmp/hall-check.log" || { cat "$root/var/tmp/hall-check.log"; say "the check did not finish"; }
if grep -v -e '^hall-check: done$' -e '^hall-check: → Overall exposure level' "$root/var/tmp/hall-check.log" | grep -q '^hall-check: '; then
  cat "$root/var/tmp/hall-check.log"
  say "the hall's unit fails its check"
fi
grep '^hall-check: → Overall' "$root/var/tmp/hall-check.log" | sed 's/^hall-check: → /hall_service: systemd-analyze security: /'
[ "$fail" = 0 ] && echo "hall_service: all good (floksi-hall.service under systemd in a container)"
exit "$fail"
