#pragma once

#include "URL.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSAlert;
class NSOpenPanel;
class NSWindow;

// The answer of a modal session (NSApplication.ModalResponse); raw values
// as on the platform.
struct NSModalResponse {
    long rawValue = 0;

    static const NSModalResponse OK, cancel, stop, abort, continue_;
    static const NSModalResponse alertFirstButtonReturn, alertSecondButtonReturn, alertThirdButtonReturn;

    constexpr bool operator==(const NSModalResponse&) const = default;
};

inline constexpr NSModalResponse NSModalResponse::OK{1};
inline constexpr NSModalResponse NSModalResponse::cancel{0};
inline constexpr NSModalResponse NSModalResponse::stop{-1000};
inline constexpr NSModalResponse NSModalResponse::abort{-1001};
inline constexpr NSModalResponse NSModalResponse::continue_{-1002};
inline constexpr NSModalResponse NSModalResponse::alertFirstButtonReturn{1000};
inline constexpr NSModalResponse NSModalResponse::alertSecondButtonReturn{1001};
inline constexpr NSModalResponse NSModalResponse::alertThirdButtonReturn{1002};

// Who answers alerts and open panels. There is no modal event loop here:
// runModal asks the installed responder for the answer at once; sheets and
// begin(...) get theirs through the completion, later, on the main queue.
//
// With no responder installed, modal calls are logged and answered with
// abort (alerts) or cancel (panels), so nothing is ever chosen for the user.
class NSModalResponder {
public:
    struct Answer {
        NSModalResponse response = NSModalResponse::cancel;
        // Open panels: the chosen URLs (with OK).
        std::vector<URL> urls;
    };
    using Completion = std::function<void(const Answer& answer)>;

    virtual ~NSModalResponder() = default;

    virtual Answer runModal(NSAlert& alert) = 0;
    virtual Answer runModal(NSOpenPanel& panel) = 0;
    // `window` is the sheet's parent; null for a panel's begin(...). Call
    // `completion` at most once.
    virtual void begin(NSAlert& alert, NSWindow* window, Completion completion) = 0;
    virtual void begin(NSOpenPanel& panel, NSWindow* window, Completion completion) = 0;

    // The installed responder; null when none.
    static std::shared_ptr<NSModalResponder> shared();
    static void setShared(std::shared_ptr<NSModalResponder> responder);
};

// Installs a responder for its lifetime and puts back the previous one.
class ScopedModalResponder {
public:
    explicit ScopedModalResponder(std::shared_ptr<NSModalResponder> responder);
    ~ScopedModalResponder();
    ScopedModalResponder(const ScopedModalResponder&) = delete;
    ScopedModalResponder& operator=(const ScopedModalResponder&) = delete;

private:
    std::shared_ptr<NSModalResponder> previous_;
};

// Answers from a queue that a test fills, and records what was shown.
// A modal call with the queue empty is answered with abort (alerts) or
// cancel (panels); a sheet or begin(...) with the queue empty waits until
// answerPending() gives its answer.
class RecordingModalResponder : public NSModalResponder {
public:
    struct Shown {
        enum class Kind { alert, openPanel } kind = Kind::alert;
        bool modal = true;  // false: sheet or begin(...)
        bool hadWindow = false;
        // Alerts.
        std::string messageText;
        std::string informativeText;
        std::vector<std::string> buttonTitles;
        int alertStyle = 0;
        // Open panels.
        bool canChooseFiles = false;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
    };

    void enqueue(NSModalResponse response, std::vector<URL> urls = {});
    const std::vector<Shown>& shown() const { return shown_; }
    std::size_t pendingCount() const { return pending_.size(); }
    // Answers the oldest waiting sheet or begin(...); false when none waits.
    bool answerPending(NSModalResponse response, std::vector<URL> urls = {});

    Answer runModal(NSAlert& alert) override;
    Answer runModal(NSOpenPanel& panel) override;
    void begin(NSAlert& alert, NSWindow* window, Completion completion) override;
    void begin(NSOpenPanel& panel, NSWindow* window, Completion completion) override;

private:
    Answer next(NSModalResponse fallback);
    void beginRecorded(Shown shown, Completion completion);

    std::vector<Shown> shown_;
    std::deque<Answer> queue_;
    std::deque<Completion> pending_;
};
