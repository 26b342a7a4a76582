#pragma once

#include "NSButton.h"
#include "NSImage.h"
#include "NSModalResponder.h"
#include "NSView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSTextField;
class NSWindow;

// Told about the help button. Held weakly.
class NSAlertDelegate {
public:
    virtual ~NSAlertDelegate() = default;
    virtual bool alertShowHelp(NSAlert& alert) {
        (void)alert;
        return false;
    }
};

// A message with buttons. The answer comes from the installed
// NSModalResponder (see there), which names the pressed button by position
// (alertFirstButtonReturn for the first, then one more per button). As on
// the platform the alert returns that button's tag, which is the same
// number unless the caller changed the tag.
class NSAlert : public std::enable_shared_from_this<NSAlert> {
public:
    // Raw values as on the platform.
    enum class Style { warning = 0, informational = 1, critical = 2 };

    NSAlert() = default;

    const std::string& messageText() const { return messageText_; }
    void setMessageText(std::string text) { messageText_ = std::move(text); }
    const std::string& informativeText() const { return informativeText_; }
    // Also changes the text of an alert that shows.
    void setInformativeText(std::string text);
    Style alertStyle() const { return style_; }
    void setAlertStyle(Style style) { style_ = style; }
    const std::shared_ptr<NSImage>& icon() const { return icon_; }
    void setIcon(std::shared_ptr<NSImage> icon) { icon_ = std::move(icon); }
    bool showsHelp() const { return showsHelp_; }
    void setShowsHelp(bool value) { showsHelp_ = value; }
    bool showsSuppressionButton() const { return showsSuppressionButton_; }
    void setShowsSuppressionButton(bool value) { showsSuppressionButton_ = value; }
    const std::shared_ptr<NSView>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<NSView> view) { accessoryView_ = std::move(view); }
    std::shared_ptr<NSAlertDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSAlertDelegate>& delegate) { delegate_ = delegate; }

    // Left to right in reading order, first the default: the first button
    // gets Return as key equivalent, a later one titled "Cancel" Escape.
    // Tags count from alertFirstButtonReturn.
    const std::vector<std::shared_ptr<NSButton>>& buttons() const { return buttons_; }
    std::shared_ptr<NSButton> addButton(std::string withTitle);

    // The panel the alert shows in: message, information, accessory view
    // and buttons. Closing it while a sheet waits ends the sheet without
    // calling its completion.
    const std::shared_ptr<NSWindow>& window();

    NSModalResponse runModal();
    // The completion runs later on the main queue, at most once; never when
    // the alert's window was closed first. Holds the alert until then.
    void beginSheetModal(const std::shared_ptr<NSWindow>& forWindow,
                         std::function<void(NSModalResponse)> completionHandler);

private:
    // The pressed button's tag for an answer that names a button.
    NSModalResponse buttonResponse(NSModalResponse answer) const;

    std::string messageText_;
    std::string informativeText_;
    Style style_ = Style::warning;
    std::shared_ptr<NSImage> icon_;
    bool showsHelp_ = false;
    bool showsSuppressionButton_ = false;
    std::shared_ptr<NSView> accessoryView_;
    std::weak_ptr<NSAlertDelegate> delegate_;
    std::vector<std::shared_ptr<NSButton>> buttons_;
    std::shared_ptr<NSWindow> window_;
    std::weak_ptr<NSTextField> informativeLabel_;
};
