// Stand-ins for the Windows font faces that dialogs and handlers ask for.
#pragma once

namespace platform {

// Tells Qt, once, which installed faces stand in for the Windows faces.
// Asking for a Windows face then finds its stand-in when one is installed,
// and fontconfig's own choice otherwise.
void InstallFontSubstitutes();

}  // namespace platform
