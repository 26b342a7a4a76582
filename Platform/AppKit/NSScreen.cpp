/*
 * Keeps one process-wide list of screens in a function-local static. setScreens replaces the whole
 * list and drops null entries, so main() and screens() only ever see real screens; main() is the
 * first entry, or null for an empty list.
 */
#include "NSScreen.h"

namespace {

std::vector<std::shared_ptr<NSScreen>>& list() {
    static std::vector<std::shared_ptr<NSScreen>> screens;
    return screens;
}

}  // namespace

NSScreen::NSScreen(CGRect frame, CGRect visibleFrame, std::string localizedName, long screenNumber,
                   CGFloat backingScaleFactor)
    : frame_(frame),
      visibleFrame_(visibleFrame),
      localizedName_(std::move(localizedName)),
      backingScaleFactor_(backingScaleFactor > 0 ? backingScaleFactor : 1) {
    // Keys and value types are as the header lists; read them with std::any_cast.
    deviceDescription_["NSScreenNumber"] = screenNumber;
    deviceDescription_["NSDeviceSize"] = frame.size;
}

std::shared_ptr<NSScreen> NSScreen::main() { return list().empty() ? nullptr : list().front(); }

const std::vector<std::shared_ptr<NSScreen>>& NSScreen::screens() { return list(); }

void NSScreen::setScreens(std::vector<std::shared_ptr<NSScreen>> screens) {
    // Nulls are removed before the list is stored.
    std::erase(screens, nullptr);
    list() = std::move(screens);
}
