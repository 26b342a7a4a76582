#pragma once

#include <string>

#include "Bundle.h"

// Finds a library's own resource bundle ("<name>.bundle") in the main
// bundle's resource folder, then (the library's code being linked into the
// executable) the same folder again, then the main bundle's own folder.
// Stops the program with "unable to find bundle named <name>" when none opens.
Bundle& findModuleBundle(const std::string& name);

// The utility library's bundle, found once on first use (thread-safe).
Bundle& vorbaneBundle();
