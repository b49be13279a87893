// The exit statuses of qelvaro-cli (documented in its --help and man page).
#pragma once

enum CliStatus : int {
    kStatusOk = 0,                 // "Successful"; list: a headset present and usable
    kStatusFailed = 1,             // the upgrade failed ("Failed")
    kStatusNoHeadset = 2,          // none connected within --wait; list: none present
    kStatusNoFirmware = 3,         // "No upgrade files found !"
    kStatusCannotRun = 4,          // configuration, library, rights, another upgrade, several headsets
    kStatusNotRestarted = 5,       // success said, but the headset did not restart or did not come back
    kStatusUnexpectedVersion = 6,  // success said, but it came back with another version than the image's
    kStatusUsage = 64,             // a usage error (EX_USAGE)
    kStatusOutputFailed = 74,      // list, history, --help, --version: standard output could not be written (EX_IOERR)
    kStatusSignalBase = 128        // + the signal's number: stopped while waiting
};
