// Builds a dialog window and its controls from a dialog template.
#pragma once

#include <memory>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/mfc_wnd.h"
#include "widgets.h"

namespace platform {

struct BuiltDialog {
    DialogWindow* window;
    DialogBaseUnits baseUnits;
    std::vector<std::unique_ptr<CWnd>> controls;  // default CWnd of each item, in template order
};

// The window is attached to dialog (its permanent CWnd). parent may be null.
BuiltDialog BuildDialog(const DialogTemplate& dialogTemplate, CWnd& dialog, QWidget* parent);

// The average character size of a font, measured as Windows does.
DialogBaseUnits MeasureBaseUnits(const QFont& font);

}  // namespace platform
