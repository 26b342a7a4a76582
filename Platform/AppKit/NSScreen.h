#pragma once

#include "Geometry.h"

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A display. The list comes from whoever knows the displays (the live
// presenter, or a test); without one there are no screens and main() is
// null, which callers must expect.
class NSScreen {
public:
    NSScreen(CGRect frame, CGRect visibleFrame, std::string localizedName, long screenNumber = 0,
             CGFloat backingScaleFactor = 1);

    // The screen with the key window; here the first of the list.
    static std::shared_ptr<NSScreen> main();
    static const std::vector<std::shared_ptr<NSScreen>>& screens();
    static void setScreens(std::vector<std::shared_ptr<NSScreen>> screens);

    CGRect frame() const { return frame_; }
    // The frame without panels and docks.
    CGRect visibleFrame() const { return visibleFrame_; }
    const std::string& localizedName() const { return localizedName_; }
    CGFloat backingScaleFactor() const { return backingScaleFactor_; }
    // "NSScreenNumber" (long) and "NSDeviceSize" (CGSize).
    const std::map<std::string, std::any>& deviceDescription() const { return deviceDescription_; }

private:
    CGRect frame_;
    CGRect visibleFrame_;
    std::string localizedName_;
    CGFloat backingScaleFactor_;
    std::map<std::string, std::any> deviceDescription_;
};
