#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HotKeySystem.h"
#include "X11Connection.h"
#include "X11Keymap.h"

// Hot keys as key grabs on the X root window. A combination is grabbed
// once for every state of Caps Lock and Num Lock, so the locks do not stop
// it; a combination that another client holds is refused
// (eventHotKeyExistsErr). Detectable auto-repeat is asked for, so a key
// held down is one press and one release.
//
// Owned by std::shared_ptr; the destructor ungrabs every combination it
// still holds. Main thread only.
class X11HotKeys : public HotKeySystemBackend {
public:
    // Absent, with the reason in `error`, when the server has no keyboard
    // extension or keymap.
    static std::shared_ptr<X11HotKeys> attach(std::shared_ptr<X11Connection> connection, std::string* error = nullptr);
    ~X11HotKeys() override;

    // Whether the server agreed to report a held key as one release.
    bool hasDetectableAutoRepeat() const { return detectableAutoRepeat_; }

protected:
    OSStatus resolve(EventHotKey& hotKey) override;
    OSStatus grab(const EventHotKey& hotKey) override;
    void ungrab(const EventHotKey& hotKey) override;

private:
    X11HotKeys(std::shared_ptr<X11Connection> connection, X11Keymap keymap)
        : connection_(std::move(connection)), keymap_(std::move(keymap)) {}
    void handle(const xcb_generic_event_t& event);
    // The modifier states a grab covers: with and without each lock.
    std::vector<std::uint16_t> lockVariants() const;
    // Modifier bits of an event that are neither locks nor buttons.
    std::uint16_t significantModifiers(std::uint16_t state) const;

    std::shared_ptr<X11Connection> connection_;
    X11Keymap keymap_;
    X11Connection::ListenerToken listener_;
    bool detectableAutoRepeat_ = false;
};
