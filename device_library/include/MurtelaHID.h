/*
 * MurtelaHID: the headset's device access library.
 *
 * The upgrade tool loads libMurtelaHID.so at run time from its own folder and
 * binds the exports below by name: the five of every version, and
 * MurtelaHID_SelectDev, for several headsets at once. Each returns a signed 32-bit result.
 *
 * Threading: the library has no locks. Call one export at a time, and none
 * while MurtelaHID_DownFW runs (the download runs its own sender thread).
 */
#ifndef MURTELA_HID_H
#define MURTELA_HID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden visibility; only these are exported. */
#if defined(__GNUC__)
#define MURTELA_HID_EXPORT __attribute__((visibility("default")))
#else
#define MURTELA_HID_EXPORT
#endif

/* The status channel: the named file mapping that the program creates and
 * the library opens by this name, one per process: the shared memory object
 * /MURTELA_EXE_HID.<euid>.<pid>, with the effective user id and the process
 * id of the program that created it and loaded the library (the library runs
 * in that process, so both name the same object; two programs never share
 * it). It is removed when that process lets it go or ends normally; a
 * program that creates one first removes the channels of its user that no
 * process holds any more (left by a killed program). It holds one
 * NUL-terminated 8-bit text, the library's last status message with an
 * added line feed. */
#define MURTELA_STATUS_CHANNEL_NAME "MURTELA_EXE_HID"
#define MURTELA_STATUS_CHANNEL_SIZE 128

/* Size of every report, report ID in byte 0. */
#define MURTELA_REPORT_SIZE 64
/* Capacity of the route table and of the caller's report-ID buffer. */
#define MURTELA_MAX_ROUTES 20

/* Opens the headset by USB vendor and product ID, learns the report ID of
 * each HID interface and sends the session-start report. reportid receives
 * one byte per route (buffer of MURTELA_MAX_ROUTES bytes), reportidnum their
 * count. 1 = session started; -1, -2, -3 = failure. */
MURTELA_HID_EXPORT int32_t MurtelaHID_IniDev(uint16_t vid, uint16_t pid, uint8_t* reportid, uint8_t* reportidnum);

/* Closes every device handle and the channel handle. Always 1. The status
 * channel stays mapped, so later status texts still reach it. */
MURTELA_HID_EXPORT int32_t MurtelaHID_ReleaseDev(void);

/* Puts the headset into update mode and streams the firmware file at path
 * (8-bit text in the locale's code set). Only the low 8 bits of index are
 * sent. Blocks until the download has ended; its sender thread has ended
 * too when it returns. 1 = the headset reported success; 0 or -1 = failure
 * (-1 also before a successful MurtelaHID_IniDev: the library re-opens only
 * the headset of the last successful connect). A file too large for the
 * protocol's signed 32-bit progress count (over 2 GiB) is not sent. */
MURTELA_HID_EXPORT int32_t MurtelaHID_DownFW(const char* path, int32_t index);

/* Sends one report (length 1..64, zero-padded to 64) to the interface that
 * carries the report ID in byte 0, after enumerating the headset afresh.
 * Bytes written, or -1 (also before a successful MurtelaHID_IniDev), -2, -3. */
MURTELA_HID_EXPORT int32_t MurtelaHID_Write(const uint8_t* report, int32_t length);

/* Reads one report from the interface of report_id, with up to retries + 1
 * tries of timeout_ms each. Bytes read, 0 on time-out, or -1, -2, -4. */
MURTELA_HID_EXPORT int32_t MurtelaHID_Read(uint8_t report_id, uint8_t* buffer, int32_t length, int32_t timeout_ms,
                                           int32_t retries);

/* Chooses the headset the next MurtelaHID_IniDev takes, when several of the
 * same vendor and product ID are plugged in: the USB device on port (its
 * kernel name, e.g. "1-3.2"), else the one whose serial number is
 * serial_utf8, else (both NULL or empty) the first USB device in the
 * enumeration's order. A session is always the interfaces of one USB device,
 * and the re-open before each write or download takes that device only: when
 * it is gone they fail, never reaching another headset.
 * 1 = chosen; -1 = a text longer than 127 bytes (or hidapi unusable);
 * -2 = the serial is on more than one present headset: choose by port.
 * A choice that fits no present headset makes MurtelaHID_IniDev return -2. */
MURTELA_HID_EXPORT int32_t MurtelaHID_SelectDev(const char* serial_utf8, const char* port);

/* Pointer types of the exports, as the program binds them. */
typedef int32_t (*MurtelaHID_IniDev_fn)(uint16_t, uint16_t, uint8_t*, uint8_t*);
typedef int32_t (*MurtelaHID_ReleaseDev_fn)(void);
typedef int32_t (*MurtelaHID_DownFW_fn)(const char*, int32_t);
typedef int32_t (*MurtelaHID_Write_fn)(const uint8_t*, int32_t);
typedef int32_t (*MurtelaHID_Read_fn)(uint8_t, uint8_t*, int32_t, int32_t, int32_t);
typedef int32_t (*MurtelaHID_SelectDev_fn)(const char*, const char*);

#ifdef __cplusplus
}
#endif

#endif
