#pragma once

#include <any>
#include <cstdint>
#include <map>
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

// The key of a screen's device description that holds its display number.
inline constexpr const char* NSScreenNumber = "NSScreenNumber";

// Frames are in screen coordinates: origin at the bottom-left corner of
// the whole desktop (the X screen), y growing upwards, as window frames.
class NSScreen {
public:
    // A screen the size of a common laptop display unless a frame is given;
    // without a visible frame, all of the frame is visible.
    explicit NSScreen(std::string localizedName, CGRect frame = CGRect(0, 0, 1440, 900),
                      std::optional<CGRect> visibleFrame = std::nullopt,
                      std::optional<std::uint32_t> displayID = std::nullopt, double refreshRate = 0)
        : localizedName_(std::move(localizedName)),
          frame_(frame),
          visibleFrame_(visibleFrame.value_or(frame)),
          displayID_(displayID),
          refreshRate_(refreshRate) {}

    // The display's name as the user knows it.
    const std::string& localizedName() const { return localizedName_; }
    // The display's area.
    CGRect frame() const { return frame_; }
    // The part of it that windows may cover: without the desktop's panels
    // and docks.
    CGRect visibleFrame() const { return visibleFrame_; }
    // The display's number (a CGDirectDisplayID); absent when the system
    // gives none.
    const std::optional<std::uint32_t>& displayID() const { return displayID_; }
    // Frames per second; 0 when unknown.
    double refreshRate() const { return refreshRate_; }
    // Facts by key, as the platform hands them out: NSScreenNumber (an
    // unsigned integer) when the display has a number.
    std::map<std::string, std::any> deviceDescription() const;

    // The screens now, in the system's order; read anew at each call. What
    // windows are placed on: a backend may stand one in when the system
    // reports no display, so that windows stay where they can be seen.
    static std::vector<NSScreen> screens();
    // The displays the system reports connected now, in its order, without
    // a stand-in: empty when none is. What display triggers watch.
    static std::vector<NSScreen> monitors();
    // The screen of the menu bar, the first one; absent without screens.
    // Windows here do not sit on a screen, so there is no key window's
    // screen to prefer.
    static std::optional<NSScreen> mainScreen();
    // The screen that shows most of `rect` (screen coordinates), or the
    // nearest one when none shows any of it, as for a point; absent without
    // screens. What a window or control is on.
    static std::optional<NSScreen> screenShowing(CGRect rect);

private:
    std::string localizedName_;
    CGRect frame_;
    CGRect visibleFrame_;
    std::optional<std::uint32_t> displayID_;
    double refreshRate_ = 0;
};

// The system side: what knows the displays. Main thread.
class NSScreenBackend {
public:
    virtual ~NSScreenBackend() = default;
    virtual std::vector<NSScreen> screens() = 0;
    // The screens, for a backend that never stands one in.
    virtual std::vector<NSScreen> monitors() { return screens(); }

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
    // Screens set by name are numbered from 1 and have no known rate.
    void setScreens(std::vector<std::string> localizedNames);
    // The same with frames.
    void setScreenList(std::vector<NSScreen> screens);
    // Changes the screens without telling anyone, as happens while the
    // machine sleeps.
    void setScreensQuietly(std::vector<std::string> localizedNames);

private:
    static std::vector<NSScreen> numbered(std::vector<std::string> localizedNames);

    std::vector<NSScreen> screens_;
};
