// The program's resource table: dialog 102, icon 128, the version.
#include "platform/resources.h"

#include "dialog_102.h"
#include "icon_128.h"
#include "resource.h"
#include "version.h"

namespace {

// Holds addresses, so the templates themselves are not copied.
const platform::DialogTemplate* const kDialogs[] = {&kDialog102};
const platform::IconResource kIcons[] = {{IDR_MAINFRAME, kIcon128Png, kIcon128PngSize}};

}  // namespace

const platform::ResourceTable& platform::ApplicationResources() {
    // Built on the first call; later calls return this same object, so references stay valid until
    // static destruction.
    static const ResourceTable table{kDialogs, kIcons, {L"Qelvaro", QELVARO_VERSION_WTEXT, L"qelvaro"}};
    return table;
}
