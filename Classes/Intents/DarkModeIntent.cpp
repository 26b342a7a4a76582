/*
 * Answers true only when the effective appearance's best match between dark and light is the dark
 * one; no match answers false.
 */
#include "DarkModeIntent.h"

#include "NSApplication.h"

void DarkModeIntent::perform(IntentCompletion<bool> completion) const {
    if (!completion) return;
    std::optional<std::string> match = NSApplication::shared().effectiveAppearance().bestMatchFromAppearancesWithNames(
        {NSAppearanceNameDarkAqua, NSAppearanceNameAqua});
    completion(match == NSAppearanceNameDarkAqua);
}
