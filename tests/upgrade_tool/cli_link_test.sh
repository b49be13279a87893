#!/bin/sh
# qelvaro-cli runs on stations without a window toolkit: of Qt it loads
# Qt Core and nothing of Qt Gui, Qt Widgets or Qt DBus.
#   cli_link_test.sh QELVARO_CLI
libraries=$(ldd "$1") || { echo "ldd cannot read $1" >&2; exit 1; }
echo "$libraries" | grep -q 'libQt6Core\.so' || { echo "$1 does not load Qt Core: is this ldd's list?" >&2; exit 1; }
toolkit=$(echo "$libraries" | grep -E 'libQt6(Gui|Widgets|DBus)\.so')
if [ -n "$toolkit" ]; then
  echo "$1 loads a window toolkit:" >&2
  echo "$toolkit" >&2
  exit 1
fi
echo "$1 loads $(echo "$libraries" | grep -c 'libQt6') Qt library: Qt Core alone"
