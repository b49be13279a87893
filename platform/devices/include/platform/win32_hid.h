// HID attributes and strings of an open HID interface (a handle from
// CreateFileW on an interface path), on libudev: vendor and product from the
// HID device, version from the USB device's bcdDevice, product string from
// the USB device's "product" attribute. The facts come from the scan that
// listed the handle's path; a handle on any other path looks its node up.
#pragma once

#include "platform/win32_types.h"

using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;

struct HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};

BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes);
// Writes the product string with its terminator into `buffer` of
// `bufferLength` bytes, cut to fit. FALSE when the device has none.
BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength);
