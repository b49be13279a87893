// Conversion between 8-bit text in the ANSI code page (CP_ACP: the
// locale's code set) and wide text. One object per operation, on one
// thread. The results are new arrays that belong to the caller
// (delete[]).
#pragma once

#include "platform/win32_types.h"

class CCharConv {
public:
    CCharConv();
    ~CCharConv();
    // The object owns its default-character string: not copyable.
    CCharConv(const CCharConv&) = delete;
    CCharConv& operator=(const CCharConv&) = delete;

    // A null text converts as the empty text.
    wchar_t* AnsiToWide(const char* text);
    // A character the code page cannot hold becomes a blank.
    char* WideToAnsi(const wchar_t* text);

private:
    char* m_pDefaultChar;  // " ": the default character for WideToAnsi
};
