#include <memory>

#include "DispatchQueue.h"
#include "LiveWindowSupport.h"

// Pointer events wait in the application's queue while work posted before
// them runs; the place they carry is the window's as it is when their turn
// comes.

namespace {

class LiveEventQueueTest : public LiveWindowTest {};

struct Clicks {
    int count = 0;
    void clicked(NSButton*) { ++count; }
};

// A click read while the window is about to grow from the bottom (work
// already posted) lands on the button at the window's top where it was
// clicked, not where the old height would put it.
TEST_F(LiveEventQueueTest, AClickThatWaitsLandsWhereItWasMadeAfterTheWindowGrew) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 500, 300, 100));
    auto button = std::make_shared<NSButton>(CGRect(20, 60, 100, 30));
    button->setTitle("Top");
    button->setAutoresizingMask(NSView::AutoresizingMask::minYMargin);
    window->contentView()->addSubview(button);
    auto clicks = std::make_shared<Clicks>();
    button->setAction(clicks, &Clicks::clicked);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";

    clickView(*button);
    // The click is read on the connection's next turn; the growth was
    // posted before it and runs first.
    connection->sync();
    DispatchQueue::main().async([window] {
        const CGRect frame = window->frame();
        window->setFrame(CGRect(frame.minX(), frame.minY() - 200, frame.width(), frame.height() + 200));
    });
    EXPECT_TRUE(waitFor([&] { return clicks->count == 1 && !NSApplication::shared().queuedEventCount(); }))
        << clicks->count << " clicks";
    EXPECT_NEAR(window->contentView()->frame().height(), 300, 1e-6);
}

}  // namespace
