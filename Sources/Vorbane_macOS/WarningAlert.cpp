/*
 * Builds warning alerts from texts and routes the pressed button back to a completion. show picks
 * a host window, stores the completion and the NSAlert, and adds buttons with fixed tags. It then
 * either runs the alert modally or starts a sheet, and both paths end in finish, which defers the
 * completion on the main queue and then clears the stored completion and alert. ProgressAlert
 * reuses show with a progress bar as the accessory view, and AlertUI posts a plain show to the
 * main queue.
 */
#include "WarningAlert.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "NSApplication.h"
#include "NSButton.h"
#include "NSImage.h"
#include "NSWindow.h"

namespace {

// The delay lets the sheet finish closing before the owner reacts (and
// perhaps shows the next alert).
constexpr double kCompletionDelay = 0.3;

// NSApplication hands out the key and main windows as raw pointers; this finds the shared_ptr for
// the same window among the application's windows, or null when the pointer is null or not listed.
std::shared_ptr<NSWindow> sharedWindow(NSWindow* window) {
    if (!window) return nullptr;
    for (auto& candidate : NSApplication::shared().windows())
        if (candidate.get() == window) return candidate;
    return nullptr;
}

std::shared_ptr<NSWindow> hostWindow(const std::shared_ptr<NSWindow>& given) {
    if (given) return given;
    auto& application = NSApplication::shared();
    if (auto key = sharedWindow(application.keyWindow())) return key;
    if (auto main = sharedWindow(application.mainWindow())) return main;
    for (auto& window : application.windows())
        if (window->isVisible()) return window;
    return nullptr;
}

}  // namespace

WarningAlert::~WarningAlert() { Logger::log("dealloc", __FILE__, "deinit", __LINE__, false); }

void WarningAlert::show(const std::string& message, const std::string& iconName, const std::string& information,
                        const std::string& buttonTitle, const std::optional<std::string>& cancelTitle,
                        const std::optional<std::vector<std::string>>& otherButtonTitles,
                        const std::optional<std::vector<std::weak_ptr<void>>>& targets,
                        const std::optional<std::vector<NSControl::Action>>& actions,
                        const std::shared_ptr<NSView>& accessoryView, bool modal,
                        const std::shared_ptr<NSWindow>& window, CompletionHandler completion) {
    auto host = hostWindow(window);
    if (!host) return;
    setCompleteHandler(std::move(completion));

    auto alert = std::make_shared<NSAlert>();
    // Stored before showing so close() and ProgressAlert::update can reach the alert while it is
    // up.
    setAlert(alert);
    alert->setAlertStyle(NSAlert::Style::warning);
    alert->setIcon(NSImage::named(iconName));
    alert->setMessageText(message);
    alert->setInformativeText(information);
    alert->setShowsHelp(false);
    alert->setShowsSuppressionButton(false);
    alert->setAccessoryView(accessoryView);

    alert->addButton(buttonTitle)->setTag(mainButtonTag);
    if (otherButtonTitles) {
        const auto& titles = *otherButtonTitles;
        const bool wired = targets && actions;
        // A short list is only logged; the loop below still adds every button and leaves those
        // past the shorter list without target and action.
        if (wired && (targets->size() < titles.size() || actions->size() < titles.size()))
            Logger::log("fewer targets or actions than other buttons; the rest stay unwired", __FILE__, "show",
                        __LINE__, true);
        for (std::size_t i = 0; i < titles.size(); ++i) {
            auto button = alert->addButton(titles[i]);
            // Other buttons are numbered from 1, so the title at index 2 gets tag 3.
            button->setTag(long(i) + 1);
            if (!wired || i >= targets->size() || i >= actions->size()) continue;
            button->setTarget((*targets)[i]);
            button->setAction((*actions)[i]);
        }
    }
    if (cancelTitle) alert->addButton(*cancelTitle)->setTag(cancelButtonTag);

    if (modal) {
        // runModal blocks until a button is pressed; its response still goes through finish, so
        // the completion also waits for the delay here.
        finish(alert->runModal());
        return;
    }
    alert->setDelegate(std::static_pointer_cast<NSAlertDelegate>(shared_from_this()));
    // The sheet keeps this alert object alive until it has reported.
    auto self = shared_from_this();
    alert->beginSheetModal(host, [self](NSModalResponse response) { self->finish(response); });
}

void WarningAlert::finish(NSModalResponse response) {
    if (!completeHandler_) return;
    // Captured again so this object outlives the delay even after the sheet's block and its
    // capture are gone.
    auto self = shared_from_this();
    DispatchQueue::main().asyncAfter(kCompletionDelay, [self, response] {
        // Checked again because the handler may have been replaced or cleared during the delay; a
        // response of 9999 gives (false, 9999).
        if (self->completeHandler_) self->completeHandler_(response.rawValue == mainButtonTag, response.rawValue);
        // Dropping both releases the alert; after this, close() does nothing.
        self->setCompleteHandler(nullptr);
        self->setAlert(nullptr);
    });
}

void WarningAlert::close() {
    // Does nothing before show has stored an alert or after finish has cleared it.
    if (alert_) alert_->window()->close();
}

ProgressAlert::ProgressAlert() : progressBar_(std::make_shared<NSProgressIndicator>()) {}

std::shared_ptr<ProgressAlert> ProgressAlert::show(const std::string& message, const std::string& iconName,
                                                   const std::string& information, const std::string& buttonTitle,
                                                   const std::shared_ptr<NSWindow>& window,
                                                   CompletionHandler completion) {
    auto progress = std::make_shared<ProgressAlert>();
    auto& bar = progress->progressBar_;
    // The accessory view's frame gives its size in the alert: 200 by 20 points.
    bar->setFrame(CGRect(0, 0, 200, 20));
    bar->setIndeterminate(false);
    bar->setMinValue(0);
    bar->setMaxValue(1);
    bar->setDoubleValue(0);
    // Qualified, so the base implementation runs without virtual dispatch; no cancel or other
    // buttons, so this alert has only the main button.
    progress->WarningAlert::show(message, iconName, information, buttonTitle, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, bar, false, window, std::move(completion));
    // With no window found, alert() stays null and update then changes only the bar.
    return progress;
}

void ProgressAlert::update(const std::string& text, CGFloat progress) {
    if (alert()) alert()->setInformativeText(text);
    // Zero counts as determinate: update(text, 0.4) leaves indeterminate mode and fills 40 % of
    // the 0...1 range; values above 1 reach setDoubleValue unchanged, and a NaN fails both tests,
    // leaving the bar as it is.
    if (progress >= 0) {
        if (progressBar_->isIndeterminate()) {
            progressBar_->setIndeterminate(false);
            progressBar_->stopAnimation();
        }
        progressBar_->setDoubleValue(progress);
    } else if (progress < 0 && !progressBar_->isIndeterminate()) {
        progressBar_->setIndeterminate(true);
        progressBar_->startAnimation();
    }
}

void AlertUI::showAlert(const std::string& message, const std::string& iconName, const std::string& information,
                        const std::string& buttonTitle, const std::optional<std::string>& cancelTitle,
                        WarningAlert::CompletionHandler completion) {
    // Every argument is captured by value, since the caller's references may be gone when the main
    // queue runs the block.
    DispatchQueue::main().async([=] {
        // Only the sheet's block keeps this alert alive; without a host window it is freed when
        // this block ends.
        auto alert = std::make_shared<WarningAlert>();
        alert->show(message, iconName, information, buttonTitle, cancelTitle, std::nullopt, std::nullopt,
                    std::nullopt, nullptr, false, nullptr, [completion](bool confirmed, long tag) {
                        if (completion) completion(confirmed, tag);
                    });
    });
}
