#!/bin/sh
# Runs at boot inside the package test's container (check-booted.sh), as root under systemd, the
# stream's address in STREAM: installs the command's package with apt, enables a capture
# instance and a picture timer against the stream and sees their pictures land, checks that an
# address that reads like an option (URL=--help) captures nothing and fails, removes the package
# while the capture runs, purges it, and finds nothing of it left and nothing of it running or
# failed. Writes each step with its time to /root/check/trace, and PASS or the failure to
# /root/check/result.
set -u
check=/root/check
trace=$check/trace
: >"$trace"

say() {
	echo "$(date +%T) $*" | tee -a "$trace"
}
fail() {
	say "FAILED: $*"
	echo "FAILED: $*" >"$check/result"
	exit 1
}
# Waits up to $1 seconds for the shell test $2 to hold.
wait_for() {
	seconds=$1
	shift
	while [ "$seconds" -gt 0 ]; do
		if sh -c "$1"; then
			return 0
		fi
		sleep 1
		seconds=$((seconds - 1))
	done
	return 1
}
# What remains of the package on the system: units systemd knows, processes, enablement links,
# files and folders of its name (the administrator's configuration files apart).
captures() {
	for comm in /proc/[0-9]*/comm; do
		if [ "$(cat "$comm" 2>/dev/null)" = tarnwick-captur ]; then
			echo "${comm%/comm}"
		fi
	done
}
units() {
	systemctl list-units --all --plain --no-legend 'tarnwick-*'
}
links() {
	find /etc/systemd/system -name 'tarnwick-*' 2>/dev/null
}
leftovers() {
	find / -xdev \( -path /proc -o -path /sys -o -path /root/debs -o -path /etc/tarnwick \) -prune \
		-o -name '*tarnwick*' -print 2>/dev/null
	find /etc/tarnwick -mindepth 1 ! -name '*.conf' 2>/dev/null
}

say "systemd $(systemctl --version | sed -n 's/^systemd \([0-9]*\).*/\1/p'), $(systemctl is-system-running)"
reloads() {
	journalctl -b -o cat _PID=1 | grep -c '^Reloading'
}

say "apt-get install ./tarnwick-capture"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /root/debs/tarnwick-capture_*.deb \
	>"$check/install.log" 2>&1 || fail "apt-get install: $(tail -3 "$check/install.log")"
say "installed $(dpkg-query -W -f '${Version}' tarnwick-capture) with $(grep -c '^Setting up' "$check/install.log") packages set up"
# Its dependencies' own scripts reload systemd too: the package alone, installed again as an
# upgrade is, must reload it.
reloads_before=$(reloads)
dpkg -i /root/debs/tarnwick-capture_*.deb >"$check/reinstall.log" 2>&1 ||
	fail "dpkg -i again: $(tail -3 "$check/reinstall.log")"
reloads_after=$(reloads)
[ "$reloads_after" -gt "$reloads_before" ] || fail "installing the package did not reload systemd"
say "installed again with dpkg -i: systemd reloaded ($reloads_before -> $reloads_after reloads)"

cat >/etc/tarnwick/door.conf <<EOF
URL=$STREAM
TARGET=latest.bmp
OPTIONS=--buffer --every 1
EOF
cat >/etc/tarnwick/yard.conf <<EOF
URL=$STREAM
TARGET=yard-%Y%m%d-%H%M%S.bmp
OPTIONS=--time-names
EOF
cat >/etc/tarnwick/trick.conf <<EOF
URL=--help
TARGET=latest.bmp
OPTIONS=--buffer
EOF

say "systemctl enable --now tarnwick-capture@door tarnwick-picture@yard.timer"
systemctl enable --now tarnwick-capture@door.service tarnwick-picture@yard.timer \
	>>"$trace" 2>&1 || fail "enabling the instances"
# One picture now rather than at the timer's next five minutes. A try can fail on the stream's
# side: VLC opens its server anew at each turn of its loop (every 6 s here), and a picture asked
# for just then finds no ASF stream, or no server; each failed try is in the trace with its
# reason.
for try in 1 2 3 4 5; do
	if systemctl start tarnwick-picture@yard.service >>"$trace" 2>&1; then
		break
	fi
	say "tarnwick-picture@yard.service failed (try $try): $(journalctl -b -u tarnwick-picture@yard -o cat | grep -v '^tarnwick-picture' | tail -3 | tr '\n' ' ')"
	[ "$try" -lt 5 ] || fail "tarnwick-picture@yard.service failed five times"
	sleep 2
done
wait_for 60 'test -s /var/lib/tarnwick/door/latest.bmp' ||
	fail "no picture from tarnwick-capture@door: $(journalctl -b -u tarnwick-capture@door -o cat | tail -3)"
say "tarnwick-capture@door wrote /var/lib/tarnwick/door/latest.bmp ($(stat -c %s /var/lib/tarnwick/door/latest.bmp) bytes, $(head -c 2 /var/lib/tarnwick/door/latest.bmp))"
yard=$(ls /var/lib/tarnwick/yard/yard-*.bmp 2>/dev/null | head -1)
[ -n "$yard" ] || fail "no picture from tarnwick-picture@yard"
say "tarnwick-picture@yard wrote $yard ($(stat -c %s "$yard") bytes)"
say "the timer: $(systemctl show -p ActiveState --value tarnwick-picture@yard.timer), next $(systemctl show -p NextElapseUSecRealtime --value tarnwick-picture@yard.timer)"

say "systemctl start tarnwick-capture@trick (URL=--help)"
systemctl start tarnwick-capture@trick.service >/dev/null 2>&1
wait_for 20 '[ "$(systemctl show -p ExecMainCode --value tarnwick-capture@trick)" = 1 ]' ||
	fail "tarnwick-capture@trick did not end"
trick_status=$(systemctl show -p ExecMainStatus --value tarnwick-capture@trick)
[ "$trick_status" = 1 ] || fail "tarnwick-capture@trick ended with status $trick_status, not 1"
[ -z "$(ls -A /var/lib/tarnwick/trick 2>/dev/null)" ] || fail "tarnwick-capture@trick wrote files"
say "tarnwick-capture@trick: status $trick_status, $(systemctl show -p ActiveState --value tarnwick-capture@trick) (to be restarted), nothing written"

systemctl is-active --quiet tarnwick-capture@door || fail "tarnwick-capture@door is not running"
[ -n "$(captures)" ] || fail "no tarnwick-capture process runs"
say "running before removal: tarnwick-capture as $(captures | tr '\n' ' ')"
say "$(units | awk '{print $1, $3, $4}' | tr '\n' ';')"

say "apt-get remove tarnwick-capture (tarnwick-capture@door running)"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tarnwick-capture >"$check/remove.log" 2>&1 ||
	fail "apt-get remove: $(tail -3 "$check/remove.log")"
[ -z "$(captures)" ] || fail "tarnwick-capture still runs after removal: $(captures)"
[ -z "$(units)" ] || fail "systemd still has units after removal: $(units)"
[ -z "$(links)" ] || fail "enablement links left after removal: $(links)"
say "removed: no process, no unit, no link; $(dpkg-query -W -f '${db:Status-Status}' tarnwick-capture)"

say "apt-get purge tarnwick-capture"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tarnwick-capture >"$check/purge.log" 2>&1 ||
	fail "apt-get purge: $(tail -3 "$check/purge.log")"
[ -z "$(leftovers)" ] || fail "left after purge: $(leftovers)"
[ -z "$(units)" ] || fail "systemd still has units after purge: $(units)"
failed=$(systemctl list-units --failed --plain --no-legend)
[ -z "$failed" ] || fail "failed units after purge: $failed"
say "purged: nothing of the package left but the administrator's $(ls /etc/tarnwick | tr '\n' ' ')in /etc/tarnwick; no failed unit"
say "$(grep -h 'not empty so not removed' "$check/purge.log")"
echo PASS >"$check/result"
say PASS
