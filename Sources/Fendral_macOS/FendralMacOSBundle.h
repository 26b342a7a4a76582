#pragma once

#include "Bundle.h"

// The AppKit form module's own resource bundle (the image
// "ColorChooserButton"), found once on first use; the program stops with
// "unable to find bundle named Marquelle_Fendral_macOS" without it.
Bundle& fendralMacOSBundle();
