#!/usr/bin/env bash
# examples/ansible/upgrade-headsets.yml (upgrading, and in check mode) and
# headset-inventory.yml run for real: ansible-playbook on this machine (-c
# local) as the child of the simulated headsets, with the built qelvaro-cli in
# a program folder of its own. Each case checks the play's recap, texts of its
# output and the lines collected on the controller.
#   ansible_playbook_test.sh QELVARO_CLI LIBMURTELAHID HEADSET_SIM PLAYBOOK INVENTORY_PLAYBOOK
set -uo pipefail
[ $# -eq 5 ] || { echo "usage: $0 QELVARO_CLI LIBMURTELAHID HEADSET_SIM PLAYBOOK INVENTORY_PLAYBOOK" >&2; exit 64; }
cli=$(realpath "$1") library=$(realpath "$2") sim=$(realpath "$3") playbook=$(realpath "$4") || exit 64
inventory_playbook=$(realpath "$5") || exit 64
command -v ansible-playbook >/dev/null || { echo "ansible-playbook is missing: scripts/setup installs ansible-core" >&2; exit 1; }
command -v minisign >/dev/null || { echo "minisign is missing: scripts/setup installs it" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Two program folders: one with an unsigned image, one whose image is signed
# with a trusted key and announces version 0101.
for folder in unsigned signed; do
  mkdir -p "$folder"
  cp "$cli" "$library" "$folder/"
  printf '[hidConnect]\nvid=1a2b\npid=3c4d\n' >"$folder/QelvaroConfig.ini"
done
head -c 65536 /dev/urandom >"unsigned/Model 7.bin"
cp "unsigned/Model 7.bin" "signed/Model 7.bin"
mkdir signed/keys
minisign -G -W -p signed/keys/fleet.pub -s fleet.key >/dev/null &&
  minisign -S -s fleet.key -m "signed/Model 7.bin" -t 'product="Model 7" id=1a2b:3c4d version=0101' >/dev/null ||
  { echo "cannot sign the image" >&2; exit 1; }
echo '# no headset' >none.script

# Nothing of this machine's or this user's Ansible set-up changes the run: an
# empty configuration file named by ANSIBLE_CONFIG is read instead of
# ./ansible.cfg, ~/.ansible.cfg and /etc/ansible/ansible.cfg.
while IFS='=' read -r name _; do
  case $name in ANSIBLE_*) unset "$name" ;; esac
done < <(env)
: >ansible.cfg
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_NOCOLOR=1 HOME="$work/home"
export ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote"
mkdir -p "$HOME"

# An upgrade of an earlier run, which the collected records must leave out.
old='{"time":"2000-01-01T00:00:00Z","host":"desk","user":"ana","program":"command","product":"Model 7","serial":"OLD","id":"1a2b:3c4d","port":"1-9","version_before":"V_099","version_after":"V_100","image":"Model 7.bin","image_sha256":"00","signature":"unsigned","outcome":"successful","library_message":"","image_size":1,"duration_ms":1}'

# case | simulator's headsets | program folder | playbook and its options |
# ansible-playbook's status | recap's changed= and failed= | texts of the
# output, ";;" between them | collected lines (serial:outcome of the records,
# serial:version:decision of the inventory; sorted; "-": no file written)
cases() {
  cat <<'TABLE'
upgraded|--headset serial=A1 --headset serial=B2|unsigned|upgrade|0|1 0|"msg": "A1 on 1-1: upgraded, B2 on 1-2: upgraded"|A1:successful B2:successful
no-headset|--script none.script|unsigned|upgrade|0|0 0|"msg": "no headset: no headset 1a2b:3c4d is plugged in|
refused|--headset serial=R3,refuse|unsigned|upgrade|2|0 1|"msg": "R3 on 1-1: the headset refused update mode"|R3:refused
up-to-date|--headset serial=C3,version=0101|signed|upgrade|0|0 0|"msg": "C3 on 1-1: up to date"|C3:up-to-date
one-upgraded-one-refused|--headset serial=A1 --headset serial=B2,refuse|unsigned|upgrade|2|1 1|fatal: [localhost]: FAILED! => {"changed": false, "msg": "B2 on 1-2: the headset refused update mode; upgraded: A1 on 1-1"}|A1:successful B2:refused
check-mode|--headset serial=A1 --headset serial=B2,version=0101|signed|upgrade --check|0|1 0|"msg": "A1 on 1-1: due V_100 -> V_101, B2 on 1-2: up to date";;A1: Headset received no upgrade request;;B2: Headset received no upgrade request|-
check-mode-refused|--headset serial=A1 --headset serial=C3,version=0102|signed|upgrade --check|2|1 1|"msg": "check: C3 on 1-2: the firmware image is not sent: the image announces V_101, older than the headset's V_102; due: A1 on 1-1"};;C3: Headset received no upgrade request|-
inventory|--headset serial=A1 --headset serial=B2,version=0101 --headset serial=C3,version=0102|signed|inventory|0|0 0|"msg": "A1 on 1-1: V_100 due, B2 on 1-2: V_101 up-to-date, C3 on 1-3: V_102 refused";;A1: Headset received no upgrade request|A1:V_100:due B2:V_101:up-to-date C3:V_102:refused
TABLE
}

failures=0
fail() {
  echo "FAIL $name: $*" >&2
  failures=$((failures + 1))
}
while IFS='|' read -r name headsets folder run want_status want_recap want_texts want_records; do
  export XDG_STATE_HOME="$work/state-$name"
  mkdir -p -m 700 "$XDG_STATE_HOME/qelvaro"
  echo "$old" >"$XDG_STATE_HOME/qelvaro/history.jsonl"
  chmod 600 "$XDG_STATE_HOME/qelvaro/history.jsonl"
  records="$work/records-$name.jsonl"
  read -r -a sim_options <<<"$headsets"
  read -r -a run_options <<<"$run"
  if [ "${run_options[0]}" = inventory ]; then
    run_options=("$inventory_playbook" -e "qelvaro_inventory_file=$records" "${run_options[@]:1}")
    lines_of='r["serial"] + ":" + r["version"] + ":" + r["decision"]' machine=machine
  else
    run_options=("$playbook" -e "qelvaro_history_file=$records" "${run_options[@]:1}")
    lines_of='r["serial"] + ":" + r["outcome"]' machine=inventory_hostname
  fi
  output=$("$sim" --image "$folder/Model 7.bin" "${sim_options[@]}" run -- \
    ansible-playbook -c local -i localhost, "${run_options[@]}" \
    -e qelvaro_become=false -e "qelvaro_cli=$work/$folder/qelvaro-cli" 2>&1)
  status=$?
  recap=$(echo "$output" | grep -E '^localhost +: ok=')
  got_recap=$(echo "$recap" | sed -E 's/.* changed=([0-9]+) .* failed=([0-9]+) .*/\1 \2/')
  [ "$status" = "$want_status" ] || fail "ansible-playbook ended with $status, not $want_status"
  [ "$got_recap" = "$want_recap" ] || fail "recap \"$recap\", not changed=${want_recap% *} failed=${want_recap#* }"
  while IFS= read -r want_text; do
    echo "$output" | grep -qF -- "$want_text" || fail "no \"$want_text\" in the output"
  done < <(echo "${want_texts//;;/$'\n'}")
  if [ "$want_records" = - ]; then
    [ ! -e "$records" ] || fail "$records was written"
  else
    got_records=$(python3 -c '
import json, sys
print(" ".join(sorted('"$lines_of"' for r in map(json.loads, open(sys.argv[1]))
                      if r["'"$machine"'"] == "localhost")))' "$records") ||
      fail "the collected lines cannot be read"
    [ "$got_records" = "$want_records" ] || fail "collected lines \"$got_records\", not \"$want_records\""
    [ "$(wc -l <"$records")" -eq "$(echo "$want_records" | wc -w)" ] || fail "$(wc -l <"$records") lines in $records"
  fi
  if [ "$failures" -gt 0 ]; then
    echo "$output" >&2
    cat "$records" >&2 2>/dev/null
    exit 1
  fi
  echo "ok $name: $recap"
done < <(cases)
