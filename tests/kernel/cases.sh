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
cases="list check upgrade refused no-result pulled never-back old-version lock"
[ $# -gt 0 ] && cases="$*"

mkdir -p "$WORK"
. "$(dirname "$0")/program.sh"
rm -rf "$WORK/cases"
mkdir -p "$WORK/cases"
cd "$WORK"

failed=0
# field NAME [LINE]: the value of NAME= in the record's line (the first).
field() {
  sed -n '1p' "$dir/record" | tr ' ' '\n' | sed -n "s/^$1=//p"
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
  "$sim" --paced --image "$image" --restart-version 0101 --record "$dir/record" $opts run -- "$@" \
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
    for f in out.txt sim.txt record first.txt second.txt; do
      [ -s "$dir/$f" ] && { echo "  --- $f"; tail -n 8 "$dir/$f" | sed 's/^/  /'; }
    done
    failed=$((failed + 1))
  fi
done
exit "$failed"
