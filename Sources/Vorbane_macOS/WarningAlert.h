#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NSAlert.h"
#include "NSControl.h"
#include "NSProgressIndicator.h"

class NSView;
class NSWindow;

// A warning alert built from texts, shown as a sheet or modal panel, that
// reports the pressed button 0.3 s after the alert is gone.
//
// Button tags: 0 for the main button, 1, 2, ... for the other buttons in
// the order given, 9999 for the cancel button; `confirmed` is true exactly
// for tag 0.
//
// Owned by std::shared_ptr (make_shared). Shown as a sheet it keeps itself
// alive until its completion has run, so a caller may let it go at once.
// Main thread only; the completion runs on the main queue.
class WarningAlert : public NSAlertDelegate, public std::enable_shared_from_this<WarningAlert> {
public:
    using CompletionHandler = std::function<void(bool confirmed, long buttonTag)>;

    static constexpr long mainButtonTag = 0;
    static constexpr long cancelButtonTag = 9999;

    WarningAlert() = default;
    ~WarningAlert() override;

    const CompletionHandler& completeHandler() const { return completeHandler_; }
    virtual void setCompleteHandler(CompletionHandler handler) { completeHandler_ = std::move(handler); }
    const std::shared_ptr<NSAlert>& alert() const { return alert_; }
    virtual void setAlert(std::shared_ptr<NSAlert> alert) { alert_ = std::move(alert); }

    // Hands the pressed button's tag (the response) to the completion 0.3 s
    // later; without a completion nothing happens and the alert stays.
    virtual void finish(NSModalResponse response);

    // The window: `window`, else the key, main or first visible window;
    // with none at all nothing is shown, stored or ever called. `targets`
    // and `actions` wire the other buttons by position when both are given.
    virtual void show(const std::string& message, const std::string& iconName, const std::string& information,
                      const std::string& buttonTitle, const std::optional<std::string>& cancelTitle,
                      const std::optional<std::vector<std::string>>& otherButtonTitles,
                      const std::optional<std::vector<std::weak_ptr<void>>>& targets,
                      const std::optional<std::vector<NSControl::Action>>& actions,
                      const std::shared_ptr<NSView>& accessoryView, bool modal,
                      const std::shared_ptr<NSWindow>& window, CompletionHandler completion);

    // Closes the alert's window without calling the completion.
    virtual void close();

private:
    CompletionHandler completeHandler_;
    std::shared_ptr<NSAlert> alert_;
};

// A warning alert with a progress bar that its owner updates while work
// goes on.
class ProgressAlert : public WarningAlert {
public:
    ProgressAlert();

    // A new alert shown as a sheet with its bar (0...1, at 0); returned also
    // when no window was found and nothing shows.
    static std::shared_ptr<ProgressAlert> show(const std::string& message, const std::string& iconName,
                                               const std::string& information, const std::string& buttonTitle,
                                               const std::shared_ptr<NSWindow>& window,
                                               CompletionHandler completion);

    const std::shared_ptr<NSProgressIndicator>& progressBar() const { return progressBar_; }

    // Sets the informative text; a progress of 0...1 shows it, a negative
    // one switches to the indeterminate animation.
    virtual void update(const std::string& text, CGFloat progress);

    using WarningAlert::show;

private:
    std::shared_ptr<NSProgressIndicator> progressBar_;
};

// A warning in one call, from any thread.
class AlertUI {
public:
    // Returns at once; the alert shows as a sheet on the key, main or first
    // window, from the main queue.
    static void showAlert(const std::string& message, const std::string& iconName, const std::string& information,
                          const std::string& buttonTitle, const std::optional<std::string>& cancelTitle,
                          WarningAlert::CompletionHandler completion);
};
