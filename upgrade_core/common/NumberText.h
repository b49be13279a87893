// The number parses of the dialog's commands: a hexadecimal VID/PID text and
// a decimal index.
#pragma once

#include <string>

// Hexadecimal as the Connect command reads IDC_VID and IDC_PID: leading
// white space, optional sign, optional 0x/0X, digits of either case up to
// the first other character; no digits gives 0; clamped to the signed
// 32-bit range. Only the first 15 characters are looked at, as the working
// copy holds 15: every real ID is far shorter.
int ParseHexId(const std::wstring& text);

// Whether a configured VID or PID text names a device: the ID that Connect
// would hand the library (ParseHexId, low 16 bits) is not 0. The library
// takes 0 as "any", which would reach every HID device of the system.
bool IsDeviceId(const std::wstring& text);

// Decimal as the upgrade worker reads IDC_INDEX: white space, sign, digits;
// no digits gives 0; clamped to the signed 32-bit range.
int ParseIndex(const std::wstring& text);
