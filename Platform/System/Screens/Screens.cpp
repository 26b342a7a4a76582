#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "NSScreen.h"
#include "NotificationCenter.h"
#include "XRandRScreens.h"

namespace {

std::mutex gBackendMutex;

std::shared_ptr<NSScreenBackend>& backendSlot() {
    static std::shared_ptr<NSScreenBackend> backend = std::make_shared<SimulatedScreens>();
    return backend;
}

}  // namespace

std::vector<NSScreen> NSScreen::screens() {
    return Screens::backend()->screens();
}

std::optional<NSScreen> NSScreen::mainScreen() {
    auto list = screens();
    if (list.empty()) return std::nullopt;
    return list.front();
}

void NSScreenBackend::screenParametersDidChange() const {
    if (Screens::backend().get() != this) return;
    NotificationCenter::defaultCenter().post(NSApplicationDidChangeScreenParametersNotification);
}

std::shared_ptr<NSScreenBackend> Screens::backend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<NSScreenBackend> Screens::setBackend(std::shared_ptr<NSScreenBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedScreens>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<NSScreenBackend> Screens::makeSystemBackend(const std::shared_ptr<X11Connection>& display) {
    // Without a display the program has said so already.
    if (!display) return std::make_shared<SimulatedScreens>();
    std::string error;
    if (auto screens = XRandRScreens::attach(display, &error)) return screens;
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "Cadensor: no display list (%s)\n", error.c_str());
    return std::make_shared<SimulatedScreens>();
}

std::vector<NSScreen> SimulatedScreens::screens() {
    return screens_;
}

void SimulatedScreens::setScreens(std::vector<std::string> localizedNames) {
    setScreensQuietly(std::move(localizedNames));
    screenParametersDidChange();
}

void SimulatedScreens::setScreensQuietly(std::vector<std::string> localizedNames) {
    screens_.clear();
    for (auto& name : localizedNames) screens_.emplace_back(std::move(name));
}

void SimulatedScreens::setScreensWithFrames(std::vector<NSScreen> screens) {
    screens_ = std::move(screens);
    screenParametersDidChange();
}
