#pragma once

#include <cstdint>
#include <memory>

// A display link: calls its output callback once per refresh of one
// display. Here the refreshes are a timer on the main run loop at the
// display's rate (from the screens backend; 60 Hz when it does not know),
// so the callback arrives on the main thread and tests drive it with the
// test clock. A link is stopped when its last reference goes; a stopped
// link calls nothing, not even a refresh that was already due.
//
// Main thread only.

using CGDirectDisplayID = std::uint32_t;
using CVReturn = std::int32_t;
using CVOptionFlags = std::uint64_t;

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnInvalidDisplay = -6670;
inline constexpr CVReturn kCVReturnDisplayLinkAlreadyRunning = -6671;
inline constexpr CVReturn kCVReturnDisplayLinkNotRunning = -6672;
inline constexpr CVReturn kCVReturnDisplayLinkCallbacksNotSet = -6673;

// When a refresh happens, in seconds of uptime.
struct CVTimeStamp {
    double hostTime = 0;
    std::int64_t videoTime = 0;
};

class CVDisplayLink;
using CVDisplayLinkRef = std::shared_ptr<CVDisplayLink>;
using CVDisplayLinkOutputCallback = CVReturn (*)(const CVDisplayLinkRef& displayLink, const CVTimeStamp* inNow,
                                                 const CVTimeStamp* inOutputTime, CVOptionFlags flagsIn,
                                                 CVOptionFlags* flagsOut, void* displayLinkContext);

// A link for the display with that number; kCVReturnInvalidDisplay when no
// screen has it.
CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID displayID, CVDisplayLinkRef* displayLinkOut);
// `userInfo` is handed back as is; the link does not own it.
CVReturn CVDisplayLinkSetOutputCallback(const CVDisplayLinkRef& displayLink, CVDisplayLinkOutputCallback callback,
                                        void* userInfo);
CVReturn CVDisplayLinkStart(const CVDisplayLinkRef& displayLink);
CVReturn CVDisplayLinkStop(const CVDisplayLinkRef& displayLink);
bool CVDisplayLinkIsRunning(const CVDisplayLinkRef& displayLink);
// Seconds between two refreshes.
double CVDisplayLinkGetNominalOutputVideoRefreshPeriod(const CVDisplayLinkRef& displayLink);
CGDirectDisplayID CVDisplayLinkGetCurrentCGDisplay(const CVDisplayLinkRef& displayLink);
// Links that exist now (for tests that check nothing is left behind).
std::size_t CVDisplayLinkCount();
