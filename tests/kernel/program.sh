# Sourced with BIN and WORK set: a program folder "$WORK/program" with the
# command (and the window and its clicking twin, when built), its library, its configuration and a signed 256 KiB image
# "Model 7.bin" announcing version 0101 (its key trusted in keys/), and the
# state and runtime folders of a run under WORK, which must be a folder
# nobody else may write.
program="$WORK/program"
image="$program/Model 7.bin"
rm -rf "$WORK/program" "$WORK/state"
mkdir -p "$program/keys"
chmod 700 "$WORK"
cp "$BIN/qelvaro-cli" "$BIN/libMurtelaHID.so" "$program/"
[ ! -x "$BIN/qelvaro" ] || cp "$BIN/qelvaro" "$program/"
[ ! -x "$BIN/qelvaro-window-clicker" ] || cp "$BIN/qelvaro-window-clicker" "$program/"
cp "$BIN/../packaging/QelvaroConfig.ini" "$program/"
head -c 262144 /dev/urandom >"$image"
minisign -G -W -f -p "$program/keys/run.pub" -s "$WORK/run.key" >/dev/null
minisign -S -s "$WORK/run.key" -m "$image" -t 'product="Model 7" id=1a2b:3c4d version=0101' >/dev/null
export XDG_STATE_HOME="$WORK/state"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$WORK/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
