#pragma once

#include <optional>
#include <string>

#include "IntentError.h"

// "App Running?": whether a running application has the given bundle
// identifier (exactly, case counts) or, lower-cased, the given name. A
// value; perform() on the main thread, which answers at once.
class AppRunningIntent {
public:
    static constexpr const char* title = "App Running?";
    static constexpr const char* appNameOrBundleTitle = "App Name or Bundle ID";
    static constexpr const char* appNameOrBundleDialog = "App Name or Bundle ID please?";

    std::optional<std::string> appNameOrBundle;

    void perform(IntentCompletion<bool> completion) const;
};
