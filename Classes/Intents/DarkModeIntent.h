#pragma once

#include "IntentError.h"

// "Dark Mode Enabled?": whether the application's effective appearance is
// the dark one. A value; perform() on the main thread, which answers at once.
class DarkModeIntent {
public:
    static constexpr const char* title = "Dark Mode Enabled?";

    void perform(IntentCompletion<bool> completion) const;
};
