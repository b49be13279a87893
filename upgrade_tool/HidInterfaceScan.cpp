#include "HidInterfaceScan.h"

#include <cstdio>
#include <memory>

#include "CharConv.h"
#include "platform/win32_hid.h"
#include "platform/win32_setupapi.h"

namespace {

constexpr DWORD kDetailBufferSize = 1024;
constexpr DWORD kDetailFixedPartSize = 6;
// The product string buffer holds 128 characters (Windows: 256 bytes of
// UTF-16; wide characters are 4 bytes here).
constexpr int kProductChars = 128;

bool FoundAfterStart(const std::wstring& path, const std::wstring& text) {
    const std::size_t at = path.find(text);
    return at != std::wstring::npos && at > 0;
}

}  // namespace

bool InterfacePathMatches(const std::wstring& path, const std::wstring& vid, const std::wstring& pid) {
    return FoundAfterStart(path, vid) && FoundAfterStart(path, pid);
}

bool ForEachMatchingInterface(const std::wstring& vid, const std::wstring& pid,
                              const std::function<bool(const std::wstring& path)>& visit) {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    auto buffer = std::make_unique<BYTE[]>(kDetailBufferSize);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
    detail->cbSize = kDetailFixedPartSize;

    SP_DEVINFO_DATA deviceInfo{};
    deviceInfo.cbSize = 28;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &deviceInfo); ++i) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = 28;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &interfaceData)) continue;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, kDetailBufferSize, nullptr, nullptr))
            continue;
        const std::wstring path = detail->DevicePath;
        if (!InterfacePathMatches(path, vid, pid)) continue;
        if (!visit(path)) break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

HidIdentity ReadHidIdentity(HANDLE device) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = 12;
    HidD_GetAttributes(device, &attributes);
    char version[32];
    std::snprintf(version, sizeof version, "V_%x", attributes.VersionNumber);
    CCharConv conv;
    std::unique_ptr<wchar_t[]> versionText(conv.AnsiToWide(version));

    WCHAR product[kProductChars] = {};
    HidD_GetProductString(device, product, sizeof product);
    return {product, versionText.get()};
}
