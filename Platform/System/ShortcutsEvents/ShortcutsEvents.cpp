/*
 * Builds the text shown for a shortcut's run result.
 */
#include "ShortcutsEvents.h"

std::string ShortcutRunResult::description() const {
    std::string text = output.value_or("");
    if (error) {
        if (!text.empty()) text += " ";
        text += "error: " + *error;
    }
    return text;
}
