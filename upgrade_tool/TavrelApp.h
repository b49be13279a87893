// The application: starts the common controls and runs the main dialog.
#pragma once

#include "platform/mfc.h"

class CTavrelApp : public CWinAppEx {
public:
    CTavrelApp();
    ~CTavrelApp() override;

    DECLARE_MESSAGE_MAP()

public:
    BOOL InitInstance() override;
};
