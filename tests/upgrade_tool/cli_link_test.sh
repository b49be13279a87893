#!/bin/sh
# qelvaro-cli runs on stations without a window toolkit: of Qt it loads
# Qt Core and Qt DBus (for logind's inhibitor) and nothing else, no Qt Gui
# or Qt Widgets.
#   cli_link_test.sh QELVARO_CLI
libraries=$(ldd "$1") || { echo "ldd cannot read $1" >&2; exit 1; }
echo "$libraries" | grep -q 'libQt6Core\.so' || { echo "$1 does not load Qt Core: is this ldd's list?" >&2; exit 1; }
others=$(echo "$libraries" | grep -E 'libQt6' | grep -vE 'libQt6(Core|DBus)\.so')
if [ -n "$others" ]; then
  echo "$1 loads more of Qt than Qt Core and Qt DBus:" >&2
  echo "$others" >&2
  exit 1
fi
echo "$1 loads $(echo "$libraries" | grep -c 'libQt6') Qt libraries: Qt Core and Qt DBus alone"
