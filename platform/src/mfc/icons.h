// The images behind HICON handles.
#pragma once

#include <QImage>

#include "platform/win32_types.h"

namespace platform {

// The image of an icon handle from LoadIconResource; null for any other.
const QImage* IconImage(HICON icon);

}  // namespace platform
