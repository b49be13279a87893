// The device scan's walk over the present HID interfaces and its reading of
// a headset's identity, shared by the dialog's scan and the command's list
// (which reads the same facts but never connects).
#pragma once

#include <functional>
#include <string>

#include "platform/win32_types.h"

// The scan's match test: vid and pid each occur in the interface path, and
// not at its very start (an empty text, found at position 0, never matches).
bool InterfacePathMatches(const std::wstring& path, const std::wstring& vid, const std::wstring& pid);

// Calls visit with the path of every present HID interface that matches, in
// the set's order, until visit returns false. False when the set of HID
// interfaces cannot be obtained (nothing visited).
bool ForEachMatchingInterface(const std::wstring& vid, const std::wstring& pid,
                              const std::function<bool(const std::wstring& path)>& visit);

// What the scan shows of an open interface: the product string (empty when
// the query fails) and the version as "V_%x" of the attributes' version
// number (a failed query leaves 0: "V_0").
struct HidIdentity {
    std::wstring product;
    std::wstring version;
};
HidIdentity ReadHidIdentity(HANDLE device);
