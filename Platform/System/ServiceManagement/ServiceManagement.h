#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The login item: a helper program the system starts when the user logs
// in, registered under its reverse-domain identifier. Callable from any
// thread; a backend's calls are serialised by the functions below.

// Registers (`enabled`) or removes the login item `identifier`. False when
// that failed or the identifier is not a plain reverse-domain name; the
// reason is logged (NSLog). Removing one that is not there succeeds.
bool SMLoginItemSetEnabled(const std::string& identifier, bool enabled);
// Whether the login item `identifier` is registered (by us) now.
bool SMLoginItemIsEnabled(const std::string& identifier);
// Whether the login item is there but switched off by the desktop's session
// settings: it does not start at login then, and stays off when it is
// registered again.
bool SMLoginItemIsSwitchedOffBySession(const std::string& identifier);

// Letters, digits, '.', '_' and '-', not empty and not starting with a dot:
// it names a file, so no slash and no hidden or parent folder.
bool isValidLoginItemIdentifier(const std::string& identifier);

// Where login items are kept. Only reached with valid identifiers.
class LoginItemBackend {
public:
    virtual ~LoginItemBackend() = default;
    // False with the reason logged when it could not be done.
    virtual bool setEnabled(const std::string& identifier, bool enabled) = 0;
    virtual bool isEnabled(const std::string& identifier) = 0;
    virtual bool isSwitchedOffBySession(const std::string&) { return false; }
};

class ServiceManagement {
public:
    // A SimulatedLoginItems until one is installed.
    static std::shared_ptr<LoginItemBackend> backend();
    // Returns the backend it replaces.
    static std::shared_ptr<LoginItemBackend> setBackend(std::shared_ptr<LoginItemBackend> backend);
    // XDG autostart entries that start `launcherPath`, shown as
    // `displayName`. `label` says which.
    static std::shared_ptr<LoginItemBackend> makeSystemBackend(std::string launcherPath, std::string displayName,
                                                               std::string* label = nullptr);
};

// Login items as a test sees them: every call recorded, the registered
// identifiers kept, and failure on request.
class SimulatedLoginItems : public LoginItemBackend {
public:
    struct Call {
        std::string identifier;
        bool enabled = false;
        bool operator==(const Call&) const = default;
    };

    bool setEnabled(const std::string& identifier, bool enabled) override;
    bool isEnabled(const std::string& identifier) override;

    std::vector<Call> calls() const;
    // While set, setEnabled changes nothing and returns false.
    void setFailing(bool failing);

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::set<std::string> enabled_;
    bool failing_ = false;
};

// Linux: a desktop entry "<identifier>.desktop" in the autostart folder of
// the user's configuration folder ($XDG_CONFIG_HOME/autostart, or
// ~/.config/autostart when that is unset, empty or relative), which the
// session starts at login. The entry runs `launcherPath` (absolute) and is
// written atomically, replacing a symbolic link rather than writing through
// it; the folder is made private (0700) when missing. The entry is read as
// the desktop's session reads it, with GLib's key-file reader (true and 1,
// false and 0, CRLF line ends, blanks around keys, the last of a key given
// twice). Registering again keeps every key others put there (Hidden or
// X-GNOME-Autostart-enabled=false from the session settings, translations,
// other groups) and writes nothing when the entry is already right; an
// entry that reader refuses, or one larger than 1 MiB, is left as it is and
// registering fails with the reason logged.
class XDGAutostartLoginItems : public LoginItemBackend {
public:
    XDGAutostartLoginItems(std::string launcherPath, std::string displayName);

    bool setEnabled(const std::string& identifier, bool enabled) override;
    // The entry is there, runs our launcher and is not hidden or switched off.
    bool isEnabled(const std::string& identifier) override;
    // The entry is there with Hidden true, or X-GNOME-Autostart-enabled
    // other than true.
    bool isSwitchedOffBySession(const std::string& identifier) override;

    // The folder and the entry's path, from the environment now.
    static std::string autostartDirectory();
    static std::string entryPath(const std::string& identifier);
    // The Exec value that runs `program` with no arguments, quoted and
    // escaped for a desktop entry; empty when it cannot be written there
    // (execProblem says why).
    static std::string execValue(const std::string& program);
    // Why `program` cannot be run from a desktop entry, or empty: it is not
    // absolute, holds a control character, is not UTF-8 (the entry would be
    // unreadable), or holds a % (readers look for the program under its
    // escaped name and do not find it).
    static std::string execProblem(const std::string& program);
    // The whole entry: ours alone when `existing` (the entry there now) is
    // empty or no desktop entry, else `existing` with our keys set in its
    // [Desktop Entry] group (the session's switch only added where it is
    // not switched off) and everything else, line ends too, as it was.
    std::string entryContents(const std::string& existing = {}) const;

private:
    std::string launcherPath_;
    std::string displayName_;
};

// Installs a login item backend for its lifetime.
class ScopedLoginItemBackend {
public:
    explicit ScopedLoginItemBackend(std::shared_ptr<LoginItemBackend> backend)
        : previous_(ServiceManagement::setBackend(std::move(backend))) {}
    ~ScopedLoginItemBackend() { ServiceManagement::setBackend(std::move(previous_)); }
    ScopedLoginItemBackend(const ScopedLoginItemBackend&) = delete;
    ScopedLoginItemBackend& operator=(const ScopedLoginItemBackend&) = delete;

private:
    std::shared_ptr<LoginItemBackend> previous_;
};
