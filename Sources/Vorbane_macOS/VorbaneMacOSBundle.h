#pragma once

#include "Bundle.h"

// This library's own resource bundle, found once on first use; the program
// stops with "unable to find bundle named Marquelle_Vorbane_macOS" without it.
Bundle& vorbaneMacOSBundle();
