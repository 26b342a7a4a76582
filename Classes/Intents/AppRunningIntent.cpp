/*
 * Answers whether any running application matches the asked text, by exact bundle identifier or by
 * lower-cased name, and stops at the first match.
 */
#include "AppRunningIntent.h"

#include "NSRunningApplication.h"
#include "ObserverBase.h"
#include "StringExtensions.h"

void AppRunningIntent::perform(IntentCompletion<bool> completion) const {
    if (!completion) return;
    if (!appNameOrBundle) {
        completion(NeedsValueError{localized(appNameOrBundleDialog)});
        return;
    }
    const std::string& wanted = *appNameOrBundle;
    const std::string wantedLowercased = lowercasedText(wanted);
    for (const auto& application : RunningApplications::runningApplications()) {
        // The bundle identifier is compared as given; only the name is lower-cased, and an
        // application with no name is skipped.
        if (application->bundleIdentifier() == wanted) {
            completion(true);
            return;
        }
        const auto& name = application->localizedName();
        if (name && lowercasedText(*name) == wantedLowercased) {
            completion(true);
            return;
        }
    }
    completion(false);
}
