/*
 * Answers screen queries through one process-wide backend that can be swapped at run time, reading
 * the slot under a mutex and handing out a shared reference so a backend outlives its replacement
 * while in use. Until one is installed the backend is a SimulatedScreens. Geometric choices such
 * as the screen showing a rectangle are made here on whatever list the backend returns. A backend
 * posts the screen-parameters notification only while it is the installed one, and the system
 * backend falls back to the simulated one when no display list can be had.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "NSScreen.h"
#include "NotificationCenter.h"
#include "XRandRScreens.h"

namespace {

std::mutex gBackendMutex;

// A function-local static, so the default backend is built on first use. Callers reach it only
// under gBackendMutex.
std::shared_ptr<NSScreenBackend>& backendSlot() {
    static std::shared_ptr<NSScreenBackend> backend = std::make_shared<SimulatedScreens>();
    return backend;
}

}  // namespace

std::vector<NSScreen> NSScreen::screens() {
    return Screens::backend()->screens();
}

std::vector<NSScreen> NSScreen::monitors() {
    return Screens::backend()->monitors();
}

// The main screen is the first of the backend's list, or none when that list is empty.
std::optional<NSScreen> NSScreen::mainScreen() {
    auto list = screens();
    if (list.empty()) return std::nullopt;
    return list.front();
}

// The screen with the largest overlap wins, and on equal areas the earlier one, since only a
// strictly larger area replaces it. Example: a rect spanning x 1400 to 1500 and y 400 to 500,
// against screens at x 0 to 1440 and 1440 to 2880, overlaps 40×100 = 4000 and 60×100 = 6000, so
// the second wins. A NaN or infinite midpoint falls back to the main screen.
std::optional<NSScreen> NSScreen::screenShowing(CGRect rect) {
    auto list = screens();
    if (list.empty() || !std::isfinite(rect.midX()) || !std::isfinite(rect.midY())) return mainScreen();
    const NSScreen* best = nullptr;
    CGFloat bestArea = 0;
    for (const auto& screen : list) {
        const CGRect overlap = screen.frame().intersection(rect);
        const CGFloat area = overlap.isNull() ? 0 : overlap.width() * overlap.height();
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    if (best) return *best;
    // Nothing of it on any screen (or no area at all): the nearest.
    CGFloat bestDistance = 0;
    for (const auto& screen : list) {
        const CGRect frame = screen.frame();
        // Horizontal gap from the midpoint to the frame, 0 when inside. Example: frame 0 to 1440
        // and midX 1500 gives max(-1500, 0, 60) = 60.
        const CGFloat dx = std::max({frame.minX() - rect.midX(), CGFloat(0), rect.midX() - frame.maxX()});
        const CGFloat dy = std::max({frame.minY() - rect.midY(), CGFloat(0), rect.midY() - frame.maxY()});
        const CGFloat distance = std::hypot(dx, dy);
        // The first screen is always taken, later ones only when strictly closer. The list is
        // non-empty here, so best is set before the return.
        if (!best || distance < bestDistance) {
            best = &screen;
            bestDistance = distance;
        }
    }
    return *best;
}

std::map<std::string, std::any> NSScreen::deviceDescription() const {
    std::map<std::string, std::any> description;
    // Without a display ID the description is an empty map.
    if (displayID_) description[NSScreenNumber] = *displayID_;
    return description;
}

void NSScreenBackend::screenParametersDidChange() const {
    // A backend that has been replaced stays silent, so late changes from it reach no observer.
    if (Screens::backend().get() != this) return;
    NotificationCenter::defaultCenter().post(NSApplicationDidChangeScreenParametersNotification);
}

std::shared_ptr<NSScreenBackend> Screens::backend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<NSScreenBackend> Screens::setBackend(std::shared_ptr<NSScreenBackend> backend) {
    // A null backend becomes a fresh simulated one, so the slot is never empty.
    if (!backend) backend = std::make_shared<SimulatedScreens>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<NSScreenBackend> Screens::makeSystemBackend(const std::shared_ptr<X11Connection>& display) {
    // Without a display the program has said so already.
    if (!display) return std::make_shared<SimulatedScreens>();
    std::string error;
    if (auto screens = XRandRScreens::attach(display, &error)) return screens;
    // Shared by every call and thread, so the failure is printed at most once per process.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "Cadensor: no display list (%s)\n", error.c_str());
    return std::make_shared<SimulatedScreens>();
}

std::vector<NSScreen> SimulatedScreens::screens() { return screens_; }

// Each name gets a 1440×900 frame at the origin, no visible frame, and numbers counting from 1.
// Example: {"A", "B"} gives IDs 1 and 2.
std::vector<NSScreen> SimulatedScreens::numbered(std::vector<std::string> localizedNames) {
    std::vector<NSScreen> list;
    std::uint32_t number = 1;
    for (auto& name : localizedNames) list.emplace_back(std::move(name), CGRect(0, 0, 1440, 900), std::nullopt, number++);
    return list;
}

void SimulatedScreens::setScreens(std::vector<std::string> localizedNames) {
    setScreenList(numbered(std::move(localizedNames)));
}

// Notifies observers, while setScreensQuietly only replaces the list.
void SimulatedScreens::setScreenList(std::vector<NSScreen> screens) {
    screens_ = std::move(screens);
    screenParametersDidChange();
}

void SimulatedScreens::setScreensQuietly(std::vector<std::string> localizedNames) {
    screens_ = numbered(std::move(localizedNames));
}
