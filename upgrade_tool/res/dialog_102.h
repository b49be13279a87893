// Dialog template 102: the main dialog and its controls.
#pragma once

#include "platform/dialog_template.h"

extern const platform::DialogTemplate kDialog102;
