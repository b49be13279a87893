// The application: reads the command line, sends the device library's
// console text where it asks (ConsoleLog.h by default), and runs the main
// dialog.
#pragma once

#include <memory>

#include "ConsoleCapture.h"
#include "platform/mfc.h"

class CTavrelApp : public CWinAppEx {
public:
    CTavrelApp();
    ~CTavrelApp() override;

    DECLARE_MESSAGE_MAP()

public:
    // Only the program's entry point calls it: a dialog made by a test
    // keeps descriptor 1 as it is unless it is given a capture.
    int ReadCommandLine(int argc, char** argv) override;
    BOOL InitInstance() override;
    int ExitInstance() override;  // ends the capture: descriptor 1 as it was

private:
    std::unique_ptr<ConsoleCapture> m_console;
};
