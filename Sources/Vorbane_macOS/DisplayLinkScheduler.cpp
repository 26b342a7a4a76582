#include "DisplayLinkScheduler.h"

#include <any>
#include <limits>

#include "DispatchQueue.h"
#include "NSScreen.h"
#include "NSWindow.h"

namespace {

// The display number of a device description, when it is an integer that
// fits a display identifier.
std::optional<CGDirectDisplayID> screenNumber(const std::map<std::string, std::any>& description) {
    auto entry = description.find(NSScreenNumber);
    if (entry == description.end()) return std::nullopt;
    const std::any& value = entry->second;
    if (auto* number = std::any_cast<std::uint32_t>(&value)) return *number;
    long long wide = 0;
    if (auto* i = std::any_cast<int>(&value)) wide = *i;
    else if (auto* l = std::any_cast<long>(&value)) wide = *l;
    else if (auto* ll = std::any_cast<long long>(&value)) wide = *ll;
    else return std::nullopt;
    if (wide < 0 || wide > std::numeric_limits<CGDirectDisplayID>::max()) return std::nullopt;
    return CGDirectDisplayID(wide);
}

}  // namespace

std::shared_ptr<DisplayLinkScheduler> DisplayLinkScheduler::make(std::shared_ptr<NSWindow> window) {
    return std::shared_ptr<DisplayLinkScheduler>(new DisplayLinkScheduler(std::move(window)));
}

DisplayLinkScheduler::DisplayLinkScheduler(std::shared_ptr<NSWindow> window) : window_(std::move(window)) {}

DisplayLinkScheduler::~DisplayLinkScheduler() {
    // The link's context does not own the scheduler: stop the link before
    // letting it go so it never calls back into freed memory.
    if (displayLink_) CVDisplayLinkStop(displayLink_);
}

void DisplayLinkScheduler::setActive(bool active) {
    if (active && !displayLink_) {
        start();
    } else if (!active && displayLink_) {
        CVDisplayLinkStop(displayLink_);
        displayLink_.reset();
    }
}

void DisplayLinkScheduler::start() {
    auto screen = NSScreen::mainScreen();
    if (!screen) return;
    auto number = screenNumber(screen->deviceDescription());
    if (!number) return;
    CVDisplayLinkRef link;
    if (CVDisplayLinkCreateWithCGDisplay(*number, &link) != kCVReturnSuccess || !link) return;
    CVDisplayLinkSetOutputCallback(link, &DisplayLinkScheduler::outputCallback, this);
    displayLink_ = link;
    CVDisplayLinkStart(displayLink_);
}

CVReturn DisplayLinkScheduler::outputCallback(const CVDisplayLinkRef&, const CVTimeStamp*, const CVTimeStamp*,
                                              CVOptionFlags, CVOptionFlags*, void* context) {
    static_cast<DisplayLinkScheduler*>(context)->displayLinkDidFire();
    return kCVReturnSuccess;
}

void DisplayLinkScheduler::displayLinkDidFire() {
    std::weak_ptr<DisplayLinkScheduler> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self || !self->updateHandler_) return;
        // A copy: the handler may replace itself or let the scheduler go.
        auto handler = self->updateHandler_;
        handler();
    });
}
