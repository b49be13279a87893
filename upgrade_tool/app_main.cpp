// The one application object. The layer's entry point (platform_winmain)
// runs its InitInstance.
#include "TavrelApp.h"

CTavrelApp theApp;
