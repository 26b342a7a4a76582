/*
 * Tests that windows tell an installed presenter when they are ordered front or out, change frame
 * or title, or need display. A recording presenter logs each call with the window's title. Each
 * check drains that log with take(), so an expectation covers only the calls since the one before
 * it. Further tests check two things: installing a presenter reports windows that are already
 * visible, and the PNG presenter keeps its list of visible windows and grows a picture by the
 * title area once a toolbar is set.
 */
#include "AppKitTestSupport.h"

namespace {

// Writes down what windows tell the presenter.
class RecordingPresenter : public NSWindowPresenter {
public:
    // Each entry is the event's word and the title at the time of the call, so "title B" shows the
    // new title was already set when the presenter heard of it.
    void windowDidOrderFront(NSWindow& window) override { calls.push_back("front " + window.title()); }
    void windowDidOrderOut(NSWindow& window) override { calls.push_back("out " + window.title()); }
    void windowDidChangeFrame(NSWindow& window) override { calls.push_back("frame " + window.title()); }
    void windowDidChangeTitle(NSWindow& window) override { calls.push_back("title " + window.title()); }
    void windowNeedsDisplay(NSWindow& window) override { calls.push_back("display " + window.title()); }
    std::string label() const override { return "windows: recording"; }

    // Hands back the calls so far and leaves the log empty, so the next expectation sees only
    // later calls.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

class PresenterTest : public AppKitTest {
protected:
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
};

using Calls = std::vector<std::string>;

TEST_F(PresenterTest, WindowsTellThePresenterWhatItMustShow) {
    ScopedWindowPresenter scope(presenter);
    auto window = makeWindow(200, 100);
    window->setTitle("A");
    auto label = NSTextField::labelWithString("Hello");
    window->contentView()->addSubview(label);
    EXPECT_EQ(presenter->take(), Calls{}) << "nothing is shown before the window is ordered front";

    window->makeKeyAndOrderFront();
    EXPECT_EQ(presenter->take(), Calls{"front A"});

    // Many changes before the next drawing ask for one display.
    label->setStringValue("Hello again");
    label->setNeedsDisplay(true);
    window->contentView()->setNeedsDisplay(true);
    EXPECT_EQ(presenter->take(), Calls{"display A"});
    // A picture taken aside (a snapshot) is not the display's drawing.
    PNGWindowPresenter::picture(*window);
    label->setStringValue("Aside");
    EXPECT_EQ(presenter->take(), Calls{}) << "the display was told and has not drawn since";
    // Drawing through render into a context of the presented size counts as the display having
    // drawn, unlike the picture at the line above the "Aside" change, so the next change asks for
    // display again.
    CGContext shown(NSWindowPresenter::presentedSize(*window), 1, false);
    NSWindowPresenter::render(*window, shown);
    label->setStringValue("Drawn");
    EXPECT_EQ(presenter->take(), Calls{"display A"}) << "after drawing, a change asks again";

    window->setTitle("B");
    window->setContentSize(CGSize(300, 120));
    // A resize may report more than one call, so only the first (the title) and the presence of a
    // frame change are checked.
    const Calls changes = presenter->take();
    EXPECT_EQ(changes.front(), "title B");
    EXPECT_NE(std::find(changes.begin(), changes.end(), "frame B"), changes.end());

    window->orderOut();
    EXPECT_EQ(presenter->take(), Calls{"out B"});
    label->setStringValue("Hidden");
    EXPECT_EQ(presenter->take(), Calls{}) << "a hidden window needs no display";
}

TEST_F(PresenterTest, InstallingTellsOfVisibleWindowsAndAVisibleWindowGoingAwayIsOrderedOut) {
    auto window = makeWindow();
    window->setTitle("Shown");
    window->orderFront();
    {
        ScopedWindowPresenter scope(presenter);
        EXPECT_EQ(presenter->take(), Calls{"front Shown"});
        // Releasing the test's reference to a visible window inside the scope is reported as
        // ordering it out.
        window.reset();
        EXPECT_EQ(presenter->take(), Calls{"out Shown"});
    }
}

TEST_F(PresenterTest, PNGPresenterKeepsVisibleWindowsAndDrawsTheTitleArea) {
    auto png = std::make_shared<PNGWindowPresenter>();
    ScopedWindowPresenter scope(png);
    EXPECT_EQ(png->label(), "windows: none (no display)");
    auto first = makeWindow(120, 80);
    auto second = makeWindow(60, 40);
    first->orderFront();
    second->orderFront();
    first->orderFront();
    // Ordering first front a second time keeps one entry per window rather than adding it again.
    EXPECT_EQ(png->visibleWindows(), (std::vector<std::shared_ptr<NSWindow>>{first, second}));
    second->orderOut();
    EXPECT_EQ(png->visibleWindows(), std::vector<std::shared_ptr<NSWindow>>{first});

    auto picture = PNGWindowPresenter::picture(*first);
    EXPECT_EQ(picture->pixelsWide(), 120);
    EXPECT_EQ(picture->pixelsHigh(), 80);
    first->setToolbar(std::make_shared<NSToolbar>("main"));
    picture = PNGWindowPresenter::picture(*first);
    // The toolbar adds a title area above the content, so the 80-pixel-high picture becomes 80 +
    // titleAreaHeight.
    EXPECT_EQ(picture->pixelsHigh(), 80 + int(NSToolbar::titleAreaHeight));
}

}  // namespace
