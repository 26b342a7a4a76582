#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A four-character code, read as a 32-bit number whose first character is
// the most significant byte.
using OSType = std::uint32_t;
constexpr OSType fourCharCode(const char (&code)[5]) {
    return OSType(std::uint8_t(code[0])) << 24 | OSType(std::uint8_t(code[1])) << 16 |
           OSType(std::uint8_t(code[2])) << 8 | OSType(std::uint8_t(code[3]));
}

// The quit request's attribute that says why, and its values.
inline constexpr OSType kAEQuitReason = fourCharCode("why?");
inline constexpr OSType kAELogOut = fourCharCode("logo");
inline constexpr OSType kAEReallyLogOut = fourCharCode("rlgo");
inline constexpr OSType kAEShowRestartDialog = fourCharCode("rrst");
inline constexpr OSType kAERestart = fourCharCode("rest");
inline constexpr OSType kAEShowShutdownDialog = fourCharCode("rsdn");
inline constexpr OSType kAEShutDown = fourCharCode("shut");

// An event or one of its attributes: the quit request carries its reason
// as the enumerated value of the attribute kAEQuitReason.
class NSAppleEventDescriptor {
public:
    // A quit request; without a reason it has no kAEQuitReason attribute.
    static std::shared_ptr<NSAppleEventDescriptor> quitEvent(std::optional<OSType> reason);
    static std::shared_ptr<NSAppleEventDescriptor> enumeration(OSType value);

    // Null when the event has no such attribute.
    std::shared_ptr<NSAppleEventDescriptor> attributeDescriptor(OSType keyword) const;
    OSType enumCodeValue() const { return value_; }

private:
    OSType value_ = 0;
    std::map<OSType, std::shared_ptr<NSAppleEventDescriptor>> attributes_;
};

// The event being handled. Main thread.
class NSAppleEventManager {
public:
    static NSAppleEventManager& shared();
    // The quit request while the application decides its reply; null
    // otherwise.
    std::shared_ptr<NSAppleEventDescriptor> currentAppleEvent() const { return current_; }

private:
    friend class LoginSession;
    std::shared_ptr<NSAppleEventDescriptor> current_;
};

// What tells the application that the session ends, and what the session
// must hear back.
class LoginSessionBackend {
public:
    virtual ~LoginSessionBackend() = default;
    // Main thread. Whether the application wants to be asked before the
    // session ends (it has work to do then), as it changes.
    virtual void suddenTerminationDisabledChanged(bool disabled) { (void)disabled; }
    // Main thread. The application answered the last quit request: it quits
    // now (after it has saved) or stays.
    virtual void terminationReplied(bool terminating) { (void)terminating; }

protected:
    // Main thread. Asks the application to quit for `reason`.
    static void requestTermination(OSType reason);
    // Main thread. Quits without asking: the session is gone.
    static void terminateNow();
};

// The application's side of the login session: quit requests at logout,
// restart, shutdown or by the user's own command, answered now or later,
// and the count that keeps the session from ending without asking.
// Main thread.
class LoginSession {
public:
    enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };

    static LoginSession& shared();

    // The application's answer to a quit request (its delegate's
    // should-terminate). Without one every request ends the application.
    void setShouldTerminateHandler(std::function<TerminateReply()> handler);
    // What quitting is (the application saves and leaves its run loop).
    void setTerminationHandler(std::function<void()> handler);

    // A quit request; no reason is the user's own quit. While a reply is
    // pending, or after the application has quit, requests are ignored.
    void requestTermination(std::optional<OSType> reason = std::nullopt);
    // The later answer to a pending request (reply(toApplicationShouldTerminate:)).
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isReplyPending() const { return replyPending_; }
    bool isTerminated() const { return terminated_; }

    // Counted, as the process's sudden-termination switch: while disabled
    // more often than enabled, the session asks before it ends.
    void disableSuddenTermination();
    void enableSuddenTermination();
    bool isSuddenTerminationDisabled() const { return suddenTerminationDisabledCount_ > 0; }

    // A SimulatedLoginSession until one is installed.
    std::shared_ptr<LoginSessionBackend> backend() const { return backend_; }
    // Returns the backend it replaces; the new one hears the current
    // sudden-termination state.
    std::shared_ptr<LoginSessionBackend> setBackend(std::shared_ptr<LoginSessionBackend> backend);
    // logind's shutdown announcement on the system bus when it is there and
    // the desktop's session manager (XSMP) when SESSION_MANAGER names one;
    // `label` says which.
    static std::shared_ptr<LoginSessionBackend> makeSystemBackend(std::string* label = nullptr);

    // Forgets handlers and the quit state (between tests).
    void reset();

private:
    friend class LoginSessionBackend;
    LoginSession();
    void terminate();

    std::function<TerminateReply()> shouldTerminate_;
    std::function<void()> terminationHandler_;
    bool replyPending_ = false;
    bool terminated_ = false;
    int suddenTerminationDisabledCount_ = 0;
    std::shared_ptr<LoginSessionBackend> backend_;
};

// The session as tests drive it: they ask the application to quit, and read
// what it answered.
class SimulatedLoginSession : public LoginSessionBackend {
public:
    // As the system asks at logout ('logo'), shutdown ('shut')... or, without
    // a reason, as the user's own quit.
    void requestQuit(std::optional<OSType> reason = std::nullopt);

    void suddenTerminationDisabledChanged(bool disabled) override { suddenTerminationDisabled_ = disabled; }
    void terminationReplied(bool terminating) override { replies_.push_back(terminating); }

    bool suddenTerminationDisabled() const { return suddenTerminationDisabled_; }
    const std::vector<bool>& replies() const { return replies_; }

private:
    bool suddenTerminationDisabled_ = false;
    std::vector<bool> replies_;
};

// Several sources at once; each hears what the application says.
class LoginSessionSources : public LoginSessionBackend {
public:
    explicit LoginSessionSources(std::vector<std::shared_ptr<LoginSessionBackend>> sources)
        : sources_(std::move(sources)) {}
    void suddenTerminationDisabledChanged(bool disabled) override;
    void terminationReplied(bool terminating) override;
    const std::vector<std::shared_ptr<LoginSessionBackend>>& sources() const { return sources_; }

private:
    std::vector<std::shared_ptr<LoginSessionBackend>> sources_;
};

// Installs a login-session backend for its lifetime and forgets the quit
// state on both ends.
class ScopedLoginSessionBackend {
public:
    explicit ScopedLoginSessionBackend(std::shared_ptr<LoginSessionBackend> backend)
        : previous_(LoginSession::shared().setBackend(std::move(backend))) {}
    ~ScopedLoginSessionBackend() {
        LoginSession::shared().setBackend(std::move(previous_));
        LoginSession::shared().reset();
    }
    ScopedLoginSessionBackend(const ScopedLoginSessionBackend&) = delete;
    ScopedLoginSessionBackend& operator=(const ScopedLoginSessionBackend&) = delete;

private:
    std::shared_ptr<LoginSessionBackend> previous_;
};
