#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"

// The displays. When their arrangement changes, the application's
// NSApplicationDidChangeScreenParametersNotification is posted to the
// default notification center on the main thread.
inline constexpr const char* NSApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";

class X11Connection;

class NSScreen {
public:
    // A screen the size of a common laptop display unless a frame is given;
    // the visible frame is the frame unless given.
    explicit NSScreen(std::string localizedName, CGRect frame = CGRect(0, 0, 1440, 900),
                      std::optional<CGRect> visibleFrame = std::nullopt)
        : localizedName_(std::move(localizedName)), frame_(frame), visibleFrame_(visibleFrame.value_or(frame)) {}

    // The display's name as the user knows it.
    const std::string& localizedName() const { return localizedName_; }
    // In screen coordinates: y up from the bottom of the first screen.
    CGRect frame() const { return frame_; }
    // The frame less the space that panels and docks keep.
    CGRect visibleFrame() const { return visibleFrame_; }

    // The screens now, in the system's order; read anew at each call.
    static std::vector<NSScreen> screens();
    // The first screen; none without screens.
    static std::optional<NSScreen> mainScreen();

private:
    std::string localizedName_;
    CGRect frame_;
    CGRect visibleFrame_;
};

// The system side: what knows the displays. Main thread.
class NSScreenBackend {
public:
    virtual ~NSScreenBackend() = default;
    virtual std::vector<NSScreen> screens() = 0;

protected:
    // Posts the did-change-screen-parameters notification, when this is the
    // installed backend.
    void screenParametersDidChange() const;
};

class Screens {
public:
    // A SimulatedScreens until one is installed.
    static std::shared_ptr<NSScreenBackend> backend();
    // Returns the backend it replaces.
    static std::shared_ptr<NSScreenBackend> setBackend(std::shared_ptr<NSScreenBackend> backend);
    // The X server's monitors on `display`. Without a display (the caller
    // says so) or without RandR monitors (said once on stderr), a
    // simulation without screens.
    static std::shared_ptr<NSScreenBackend> makeSystemBackend(const std::shared_ptr<X11Connection>& display);
};

// Installs a screens backend for its lifetime.
class ScopedScreensBackend {
public:
    explicit ScopedScreensBackend(std::shared_ptr<NSScreenBackend> backend)
        : previous_(Screens::setBackend(std::move(backend))) {}
    ~ScopedScreensBackend() { Screens::setBackend(std::move(previous_)); }
    ScopedScreensBackend(const ScopedScreensBackend&) = delete;
    ScopedScreensBackend& operator=(const ScopedScreensBackend&) = delete;

private:
    std::shared_ptr<NSScreenBackend> previous_;
};

// The displays as tests set them.
class SimulatedScreens : public NSScreenBackend {
public:
    std::vector<NSScreen> screens() override;
    // Sets the screens by name, then posts the did-change notification (a
    // change that keeps the names, as a new resolution does, posts too).
    void setScreens(std::vector<std::string> localizedNames);
    // Changes the screens without telling anyone, as happens while the
    // machine sleeps.
    void setScreensQuietly(std::vector<std::string> localizedNames);
    // Sets the screens with their frames, then posts the notification.
    void setScreensWithFrames(std::vector<NSScreen> screens);

private:
    std::vector<NSScreen> screens_;
};
