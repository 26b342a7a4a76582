#pragma once

#include <functional>
#include <memory>

#include "NSButton.h"
#include "NSLayoutConstraint.h"

class SyncSpinner;

// The form library's push button: it reports 1.2 times its natural width
// (the extra fifth gives way first where room is short: its natural width
// holds at 999) and can show a busy state, in which it is disabled and a small spinner
// turns at its right edge. A handler may run as the pointer goes down on
// it, before it looks at whether it is enabled. Main thread only.
class LargerButton : public NSButton {
public:
    LargerButton();
    ~LargerButton() override;

    // Made on first use and kept.
    const std::shared_ptr<SyncSpinner>& progressSpinner();
    // An empty image of the spinner's size that makes room for it.
    const std::shared_ptr<NSImage>& indicatorImagePlaceholder();
    bool showProgress() const { return showProgress_; }
    // Applied on every assignment, also of the same value.
    void setShowProgress(bool showProgress);
    // What it runs may enable or disable the button for the click.
    void setMouseDownHandler(std::function<void()> handler) { mouseDownHandler_ = std::move(handler); }

    void mouseDown(NSEvent& event) override;
    CGSize intrinsicContentSize() const override;
    void invalidateIntrinsicContentSize() override;
    void updateConstraints() override;

private:
    NSLayoutConstraintPtr contentWidth_;
    std::shared_ptr<SyncSpinner> progressSpinner_;
    std::shared_ptr<NSImage> indicatorImagePlaceholder_;
    bool showProgress_ = false;
    std::function<void()> mouseDownHandler_;
};
