#!/bin/sh
# Runs a test program in a mount namespace of its own with an empty tmpfs on
# /run/lock, so that tests running at the same time never meet in the upgrade
# lock (one per headset model and machine). The status channel needs nothing:
# it is each process's own.
# Needs the right to mount (root); tests/CMakeLists.txt checks that once.
# The program, not this wrapper, runs under LD_PRELOAD=$QELVARO_TEST_PRELOAD.
exec unshare -m sh -c 'mount -t tmpfs tmpfs /run/lock && export LD_PRELOAD="$QELVARO_TEST_PRELOAD" && exec "$@"' \
    private_run_lock "$@"
