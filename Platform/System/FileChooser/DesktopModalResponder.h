#pragma once

#include <memory>

#include "DBus.h"
#include "FolderBrowserPanel.h"
#include "NSModalResponder.h"
#include "PortalFileChooser.h"

// Answers open panels on a desktop: the desktop portal's file chooser when
// one runs, else, for folder panels, the toolkit's folder browser (a file
// panel without a portal is cancelled), over the panel's window or, for a
// panel begun without one, the key window. Both answer later, so only begin()
// is served; runModal answers cancel at once, as the loop must not wait for
// a person. Alerts are answered as when nobody answers them.
//
// The program installs one at start (NSModalResponder::setShared). Holds its
// portal chooser and the browser it shows; callbacks hold it weakly. Main
// thread only.
class DesktopModalResponder : public NSModalResponder, public std::enable_shared_from_this<DesktopModalResponder> {
public:
    // A null bus: the browser answers every folder panel.
    explicit DesktopModalResponder(std::shared_ptr<dbus::Bus> sessionBus);

    Answer runModal(NSAlert& alert) override;
    Answer runModal(NSOpenPanel& panel) override;
    void begin(NSAlert& alert, NSWindow* window, Completion completion) override;
    void begin(NSOpenPanel& panel, NSWindow* window, Completion completion) override;

    // Panels the portal has not answered yet.
    std::size_t portalRequestCount() const { return portal_->pendingCount(); }
    // The folder browser while it is shown; null otherwise.
    std::shared_ptr<FolderBrowserPanel> browser() const;

private:
    void showBrowser(const std::string& folder, const std::string& title, Completion completion,
                     const std::shared_ptr<NSWindow>& parent);

    std::shared_ptr<PortalFileChooser> portal_;
    std::shared_ptr<FolderBrowserPanel> browser_;
};
