// The roots of trust of this program (TrustRoots.h): its folder, the
// configuration, the device library, and the key folders with their key
// files. The core refuses to use one that fails when it runs as root; the
// faces tell them all at start, once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TrustRoots.h"

// The program folder's fault, or the configuration file's.
std::optional<UntrustedRoot> UntrustedConfiguration();
// The program folder's fault, or the device library file's.
std::optional<UntrustedRoot> UntrustedLibrary();

// What a run uses: the configuration alone (list), or everything (upgrade, station, the window).
enum class RootsUsed { Configuration, Everything };

// The program folder, then what the run uses, that fail; a fault met
// through an earlier root (a folder above both) is told once, with the first.
std::vector<UntrustedRoot> UntrustedProgramRoots(RootsUsed used);
