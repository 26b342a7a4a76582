#pragma once

#include <string>

#include "Bundle.h"

// The way into the form library's texts, which live in
// "Marquelle_Fendral.bundle" (found once, on first use; the program stops
// with "unable to find bundle named Marquelle_Fendral" without it).
struct FormResource {
    // The key itself when the bundle has no text for it.
    static std::string localizedString(const std::string& key);
    static Bundle& bundle();
};
