#!/bin/sh
# The end-to-end cases of the upgrade tool against the simulated headset,
# on either bed: in the kernel test bed's guest the headset is a USB gadget
# (SIM=murtela-headset-gadget), on this machine it is umockdev's
# (SIM=murtela-headset-sim). Each case is judged by the command's exit
# status and by what the headset received (the simulator's --record), not
# by the command's texts.
#
#   BIN=build/bin SIM=murtela-headset-gadget WORK=FOLDER sh cases.sh [CASE...]
#
# Prints one line a case and ends with the number of cases that failed.
# WORK must not be under a folder that others may write (the tool refuses
# such a state folder).
set -u
: "${BIN:?}" "${SIM:?}" "${WORK:?}"
sim="$BIN/$SIM"
# Several headsets need a controller each on the kernel bed (its --headsets 3).
cases="list check upgrade refused no-result pulled never-back old-version lock two-serial two-elsewhere two-all two-station window window-upgrade station-soak"
# udev's own rules run on the kernel bed alone.
[ "$SIM" != murtela-headset-sim ] && cases="$cases stopped-worker udev-rule"
# Four at once need USB/IP beside the gadget bed (the HID function's limit).
[ "$SIM" != murtela-headset-sim ] && cases="$cases usbip-four"
[ $# -gt 0 ] && cases="$*"

mkdir -p "$WORK"
. "$(dirname "$0")/program.sh"
rm -rf "$WORK/cases"
mkdir -p "$WORK/cases"
cd "$WORK"

failed=0
# field NAME [SERIAL]: the value of NAME= in the record's line of the
# headset (the latest plug of SERIAL; without, the first line).
field() {
  if [ $# -gt 1 ]; then
    grep "^serial=$2 " "$dir/record" | tail -n 1
  else
    sed -n '1p' "$dir/record"
  fi | tr ' ' '\n' | sed -n "s/^$1=//p"
}
# expect WHAT GOT WANTED
expect() {
  [ "$2" = "$3" ] && return 0
  why="$why${why:+; }$1 $2, not $3"
}
# headset [SIMULATOR OPTIONS] -- COMMAND...: the command beside one paced headset.
headset() {
  opts=""
  while [ "$1" != -- ]; do opts="$opts $1"; shift; done
  shift
  # shellcheck disable=SC2086
  "${usbip:-$sim}" --paced --image "$image" --restart-version 0101 --record "$dir/record" $opts run -- "$@" \
    >"$dir/out.txt" 2>"$dir/sim.txt"
}
upgrade() { headset "$@" "$program/qelvaro-cli" upgrade --console "$dir/console.txt"; }

# Each case sets `why` to what went wrong, or leaves it empty.
case_list() {
  headset -- "$program/qelvaro-cli" list
  expect status $? 0
  expect "listed serial" "$(cut -f6 "$dir/out.txt")" MT7-000042
  expect "reports received" "$(field reports)" 0
}
case_check() {
  headset -- "$program/qelvaro-cli" check
  expect status $? 0
  expect "reports received" "$(field reports)" 0
}
case_upgrade() {
  upgrade --
  expect status $? 0
  expect "upgrade requests" "$(field requests)" 1
  expect image "$(field image)" whole
  expect "returns from the restart" "$(field back)" 1
  expect "version after" "$(field version)" 0101
}
case_refused() {
  upgrade --refuse --
  expect status $? 1
  expect "upgrade requests" "$(field requests)" 1
  expect image "$(field image)" none
}
case_no_result() {
  upgrade --no-result --
  expect status $? 1
  expect image "$(field image)" whole
  expect "returns from the restart" "$(field back)" 0
}
case_pulled() { # at 40 % of the image's 4162 reports
  upgrade --unplug-after 1665 --
  expect status $? 1
  expect "data reports" "$(field data)" 1665
  expect pulled "$(field pulled)" 1
}
case_never_back() {
  headset --never-back -- "$program/qelvaro-cli" upgrade --console "$dir/console.txt" --verify-timeout 5
  expect status $? 5
  expect image "$(field image)" whole
  expect "returns from the restart" "$(field back)" 0
}
case_old_version() {
  upgrade --restart-version 0100 --
  expect status $? 6
  expect image "$(field image)" whole
  expect "version after" "$(field version)" 0100
}
# A second upgrade of the same headset while the first downloads is
# refused (another program holds the headset's lock), and the first still
# ends verified.
case_lock() {
  headset -- sh -c '
    "$1" upgrade --console "$2/console.txt" >"$2/first.txt" 2>&1 &
    first=$!
    until grep -q "Progress: 10 %" "$2/first.txt"; do
      kill -0 $first 2>/dev/null || break
      sleep 0.1
    done
    "$1" upgrade --console "$2/console-2.txt" >"$2/second.txt" 2>&1
    echo "second $?"
    wait $first
    echo "first $?"
  ' lock "$program/qelvaro-cli" "$dir"
  expect status $? 0
  expect "second upgrade's status" "$(sed -n 's/^second //p' "$dir/out.txt")" 4
  expect "first upgrade's status" "$(sed -n 's/^first //p' "$dir/out.txt")" 0
  expect "upgrade requests" "$(field requests)" 1
  expect image "$(field image)" whole
  expect "returns from the restart" "$(field back)" 1
}

# Two headsets, one chosen by serial: the other gets nothing.
case_two_serial() {
  headset --headset serial=A1 --headset serial=B2 -- "$program/qelvaro-cli" upgrade --serial B2 \
    --console "$dir/console.txt"
  expect status $? 0
  expect "A1's reports" "$(field reports A1)" 0
  expect "B2's image" "$(field image B2)" whole
  expect "B2's returns" "$(field back B2)" 1
}
# Two headsets; the one upgraded comes back from its restart on another
# port (on the kernel bed another controller, a bus of its own): the
# command still finds it by its serial and verifies it, the other gets
# nothing.
case_two_elsewhere() {
  headset --headset serial=A1 --headset serial=B2,restart-elsewhere -- "$program/qelvaro-cli" upgrade --serial B2 \
    --console "$dir/console.txt"
  expect status $? 0
  expect "A1's reports" "$(field reports A1)" 0
  expect "B2's image" "$(field image B2)" whole
  expect "B2's returns" "$(field back B2)" 1
  expect "B2's version" "$(field version B2)" 0101
  first=$(sed -n 's/.* serial B2 on port \([^ ]*\)$/\1/p' "$dir/sim.txt" | head -n 1)
  expect "B2 back on another port than $first" "$([ -n "$first" ] && [ "$(field port B2)" != "$first" ] &&
    [ "$(field port B2)" != "$(field port A1)" ] && echo another)" another
}
case_two_all() {
  headset --headset serial=A1 --headset serial=B2 -- "$program/qelvaro-cli" upgrade --all --parallel 2 \
    --console "$dir/console.txt"
  expect status $? 0
  for serial in A1 B2; do
    expect "$serial's image" "$(field image $serial)" whole
    expect "$serial's version" "$(field version $serial)" 0101
  done
}
# A bench of two hands: each headset pulled when the station says so, the
# next plugged in its place; each told apart by its serial.
case_two_station() {
  cat >"$dir/bench.script" <<'SCRIPT'
plug serial=A1
plug serial=B2
after line "unplug A1" within 120 pull A1
plug serial=C3
after line "unplug B2" within 120 pull B2
after line "unplug C3" within 120 pull C3
SCRIPT
  headset --script "$dir/bench.script" -- "$program/qelvaro-cli" station --parallel ${STATION_PARALLEL:-2} --count 3
  expect status $? 0
  for serial in A1 B2 C3; do
    expect "$serial's image" "$(field image $serial)" whole
    expect "$serial's upgrade requests" "$(field requests $serial)" 1
  done
}
# The soak's station phase at a bench's size for this bed: eight headsets
# through two hands (each pulled when the station says, the next plugged in
# its place); each gets its image byte for byte with one request, and no
# worker is left once the station ends.
case_station_soak() {
  {
    echo 'plug serial=S1'
    echo 'plug serial=S2'
    for i in 1 2 3 4 5 6 7 8; do
      echo "after line \"unplug S$i\" within 120 pull S$i"
      [ "$i" -gt 6 ] || echo "plug serial=S$((i + 2))"
    done
  } >"$dir/bench.script"
  headset --script "$dir/bench.script" -- "$program/qelvaro-cli" station --parallel 2 --count 8
  expect status $? 0
  expect "headsets with the image byte for byte" "$(grep -c ' image=whole ' "$dir/record")" 8
  expect "headsets asked once" "$(grep -c ' requests=1 ' "$dir/record")" 8
  expect "workers left" "$(workers_left)" 0
}

# Over USB/IP (the kernel bed alone): no limit of the HID function's device
# numbers. Four headsets plugged in at once, through a station of four;
# each its image byte for byte with one request, back with 0101, and no
# worker left.
case_usbip_four() {
  printf 'plug serial=U%s\n' 1 2 3 4 >"$dir/bench.script"
  usbip="$BIN/murtela-headset-usbip" headset --script "$dir/bench.script" -- \
    "$program/qelvaro-cli" station --parallel 4 --count 4
  expect status $? 0
  expect "headsets with the image byte for byte" "$(grep -c ' image=whole ' "$dir/record")" 4
  expect "headsets asked once" "$(grep -c ' requests=1 ' "$dir/record")" 4
  expect "headsets back with 0101" "$(grep -c ' back=1 pulled=0 version=0101 ' "$dir/record")" 4
  expect "workers left" "$(workers_left)" 0
}
# The soak's station phase at a production bench's size, over USB/IP (an
# explicit job, `cases-job usbip-soak`, not CI's): 24 headsets through
# eight hands, each pulled when the station says and the next plugged in
# its place; each gets its image byte for byte with one request, the
# station holds as many descriptors once all 24 are pulled as once the
# first eight were (its history database's aside), and no worker is left.
case_usbip_soak() {
  {
    echo 'after line "waiting for headsets"'
    for i in $(seq 1 8); do printf 'plug serial=S%02d\n' "$i"; done
    for i in $(seq 1 8); do printf 'after line "unplug S%02d" within 300 pull S%02d\n' "$i" "$i"; done
    echo 'after line "descriptors after eight" within 60'
    for i in $(seq 9 16); do printf 'plug serial=S%02d\n' "$i"; done
    for i in $(seq 9 24); do
      printf 'after line "unplug S%02d" within 300 pull S%02d\n' "$i" "$i"
      [ "$i" -gt 16 ] || printf 'plug serial=S%02d\n' $((i + 8))
    done
  } >"$dir/bench.script"
  usbip="$BIN/murtela-headset-usbip" headset --script "$dir/bench.script" -- sh -c '
    cli=$1 dir=$2
    sh -c "echo \$\$ >\"$dir/station.pid\"; exec \"$cli\" station --parallel 8" &
    until grep -qs "waiting for headsets" "$dir/out.txt"; do sleep 0.05; done
    station=$(cat "$dir/station.pid")
    # idle COUNT: once COUNT headsets were pulled and their workers reaped
    idle() {
      until [ "$(grep -c "^S[0-9]* on .*: pulled" "$dir/out.txt")" -ge "$1" ]; do sleep 0.2; done
      sleep 1
      ls -l "/proc/$station/fd" | sed -n "s/.* -> //p" >"$dir/descriptors-$1.txt"
      # The history database is open while the station writes to it, or not.
      grep -vc "/qelvaro/history.db\|/qelvaro\$" "$dir/descriptors-$1.txt"
    }
    echo "descriptors after eight $(idle 8)"
    echo "descriptors after 24 $(idle 24)"
    kill -TERM "$station"
    wait || true
  ' soak "$program/qelvaro-cli" "$dir"
  expect status $? 0
  expect "descriptors counted" "$(grep -c '^descriptors after [a-z0-9]* [1-9][0-9]*$' "$dir/out.txt")" 2
  expect "descriptors after 24" "$(sed -n 's/^descriptors after 24 //p' "$dir/out.txt")" \
    "$(sed -n 's/^descriptors after eight //p' "$dir/out.txt")"
  [ -z "$why" ] || diff "$dir/descriptors-8.txt" "$dir/descriptors-24.txt" >"$dir/descriptors.txt"
  expect "headsets with the image byte for byte" "$(grep -c ' image=whole ' "$dir/record")" 24
  expect "headsets asked once" "$(grep -c ' requests=1 ' "$dir/record")" 24
  expect "the station's verdicts" "$(sed -n 's/^station ended: \([^;]*\);.*/\1/p' "$dir/out.txt")" \
    "24 done, 0 up to date, 0 failed"
  expect "workers left" "$(workers_left)" 0
}

# This run's station workers still running: they are started as
# "qelvaro-cli bench-worker …" (no folder in their name), so they are told
# by the program they run (on umockdev other runs' may be about).
workers_left() {
  left=0
  for pid in $(pgrep -f '^qelvaro-cli bench-worker'); do
    [ "$(readlink "/proc/$pid/exe")" != "$program/qelvaro-cli" ] || left=$((left + 1))
  done
  echo "$left"
}

# A worker stopped (SIGSTOP) as its headset's download starts: once silent
# beyond its limit the station stops it, fails that headset as one that
# stopped answering and ends with its tally; the other headset, on a bus of
# its own, gets its image and comes back. Two at once belong on the kernel
# bed: on umockdev one emulation thread of the simulator serves every
# process's nodes, and a client stopped in a call can leave it broken for
# the other.
case_stopped_worker() {
  printf 'plug serial=A1\nplug serial=B2\n' >"$dir/bench.script"
  headset --script "$dir/bench.script" -- sh -c '
    timeout 60 "$1" station --parallel 2 --count 2 --json >"$2/station.json" 2>"$2/station.txt" &
    station=$!
    port=""
    for i in $(seq 1 300); do
      port=$(sed -n "s/.*\"event\":\"started\".*\"port\":\"\([^\"]*\)\".*/\1/p" "$2/station.json" | head -n 1)
      [ -n "$port" ] && break
      sleep 0.1
    done
    worker=$(pgrep -f "^qelvaro-cli bench-worker --port $port\$")
    echo "stopped $port $worker"
    [ -n "$worker" ] && kill -STOP $worker
    wait $station
    echo "station $?"
  ' stopped "$program/qelvaro-cli" "$dir"
  # The run's own status is the simulator's check: the stopped one's image is partial.
  expect "the station's status" "$(sed -n 's/^station //p' "$dir/out.txt")" 1
  port=$(sed -n 's/^stopped \([^ ]*\) [0-9][0-9]*$/\1/p' "$dir/out.txt")
  expect "a worker stopped" "$([ -n "$port" ] && echo stopped)" stopped
  stopped=$(grep "\"event\":\"result\"" "$dir/station.json" | grep "\"port\":\"$port\"")
  expect "the stopped one's outcome" "$(echo "$stopped" | sed -n 's/.*"outcome":"\([^"]*\)".*/\1/p')" stopped-answering
  serial=$(echo "$stopped" | sed -n 's/.*"serial":"\([^"]*\)".*/\1/p')
  other=$([ "$serial" = A1 ] && echo B2 || echo A1)
  expect "$other's image" "$(field image $other)" whole
  expect "$other's returns" "$(field back $other)" 1
  expect "workers left" "$(workers_left)" 0
}

# The window, on Qt's offscreen platform, finds the headset and connects on
# its own (its session start reaches the headset), sends no upgrade request
# unasked, and ends with 0 when asked to; its console log (written at its
# end) holds the library's texts.
case_window() {
  headset -- sh -c '
    QT_QPA_PLATFORM=offscreen "$1/qelvaro" --console "$2/console.txt" 2>"$2/window.txt" &
    window=$!
    # Connected: it holds a hidraw node open (on umockdev a pty stands
    # behind the node, and the wait runs out).
    for i in $(seq 1 300); do
      ls -l /proc/$window/fd 2>/dev/null | grep -q hidraw && break
      sleep 0.1
    done
    sleep 1
    kill -TERM $window
    wait $window
  ' window "$program" "$dir"
  expect status $? 0
  expect "the window's console" "$([ -s "$dir/console.txt" ] && echo written)" written
  expect "reports received" "$([ "$(field reports)" -gt 0 ] && echo some)" some
  expect "upgrade requests" "$(field requests)" 0
}

# The window's UpgradeFW on the real stack: the window program with a
# user's hand (qelvaro-window-clicker) connects on its own, its UpgradeFW is
# clicked, the result shows success, and the headset's removal and return
# after the restart are seen before the hand closes it. Judged by its
# status, the hand's steps, the verdict the window logs, and the record.
case_window_upgrade() {
  headset -- sh -c '
    QT_QPA_PLATFORM=offscreen QELVARO_DEBUG=1 "$1/qelvaro-window-clicker" --console "$2/console.txt" \
      >"$2/window-out.txt" 2>"$2/window.txt"
  ' window "$program" "$dir"
  expect status $? 0
  for step in "connected on its own; clicking UpgradeFW" "the result shown: Successful" \
    "the headset's removal seen" "the headset's return seen, connected again" \
    "the upgrade's verdict reached" "the result at the end: not Failed"; do
    expect "the hand's step \"$step\"" "$(grep -cxF "hand: $step" "$dir/window.txt")" 1
  done
  # The event log (on standard error) and the console log, as support reads them.
  expect "the event log's end of the download" "$(grep -q ' : Update finish success$' "$dir/window.txt" && echo logged)" \
    logged
  expect "the event log's verdict" "$(grep -c ' : upgrade successful: ' "$dir/window.txt")" 1
  expect "the console log's verdict" "$(grep -c '^upgrade successful: ' "$dir/console.txt")" 1
  expect "upgrade requests" "$(field requests)" 1
  expect image "$(field image)" whole
  expect "returns from the restart" "$(field back)" 1
  expect "version after" "$(field version)" 0101
}

# The package's rule tags the headset's hidraw nodes for the seat's user
# and nothing else; a user with no ACL (no seat here) gets the access
# advice and status 4.
case_udev_rule() {
  cp "$BIN/../packaging/70-qelvaro.rules" /etc/udev/rules.d/
  udevadm control --reload
  user_program=/run/qelvaro-user
  rm -rf "$user_program"
  cp -r "$program" "$user_program"
  chmod -R a+rX "$user_program"
  user_state=$(mktemp -d /run/qelvaro-user-state.XXXXXX)
  chown qelvaro-test "$user_state"
  headset --headset serial=MT7-000042 --headset serial=OTHER-1,vid=0bda,pid=8153 -- sh -c '
    for node in /sys/class/hidraw/*; do
      vid=$(cat "$node/device/../../idVendor")
      tags=$(udevadm test "$node" 2>/dev/null | grep -E "^(CURRENT_)?TAGS=" | tr "
" " ")
      case "$tags" in *:uaccess:*) echo "tagged $vid" ;; *) echo "untagged $vid" ;; esac
    done
    XDG_STATE_HOME="$2" XDG_RUNTIME_DIR="$2" setpriv --reuid=qelvaro-test --regid=qelvaro-test --clear-groups       "$1/qelvaro-cli" list >/dev/null 2>"$2/list.txt"
    echo "user list $?"
  ' rule "$user_program" "$user_state"
  expect status $? 0
  expect "headset nodes tagged" "$(grep -c '^tagged 1a2b$' "$dir/out.txt")" 2
  expect "other nodes untagged" "$(grep -c '^untagged 0bda$' "$dir/out.txt")" 2
  expect "other nodes tagged" "$(grep -c '^tagged 0bda$' "$dir/out.txt")" 0
  expect "the user's list" "$(sed -n 's/^user list //p' "$dir/out.txt")" 4
  cp "$user_state/list.txt" "$dir/user-list.txt"
  rm -f /etc/udev/rules.d/70-qelvaro.rules
  udevadm control --reload
}

for name in $cases; do
  dir="$WORK/cases/$name"
  mkdir -p "$dir"
  why=""
  started=$(date +%s.%N)
  "case_$(echo "$name" | tr - _)"
  took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  if [ -z "$why" ]; then
    echo "case $name: passed ($took s)"
  else
    echo "case $name: FAILED ($took s): $why"
    for f in out.txt sim.txt record first.txt second.txt user-list.txt window.txt window-out.txt console.txt descriptors.txt; do
      [ -s "$dir/$f" ] && { echo "  --- $f"; tail -n 8 "$dir/$f" | sed 's/^/  /'; }
    done
    failed=$((failed + 1))
  fi
done
exit "$failed"
