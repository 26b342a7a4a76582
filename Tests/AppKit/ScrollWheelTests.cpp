#include "AppKitTestSupport.h"

namespace {

class ScrollWheelTest : public AppKitTest {};

// A document of 1000 points in a 100-point scroll view, flipped as table
// and text documents are.
class TallDocument : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

TEST_F(ScrollWheelTest, WheelLinesScrollTheViewUnderThePointerWithinTheDocument) {
    auto window = makeWindow(200, 100);
    auto scrollView = std::make_shared<NSScrollView>(CGRect(0, 0, 200, 100));
    scrollView->setHasVerticalScroller(true);
    scrollView->setDocumentView(std::make_shared<TallDocument>(CGRect(0, 0, 200, 1000)));
    window->contentView()->addSubview(scrollView);
    window->layoutIfNeeded();
    auto& app = NSApplication::shared();
    const CGPoint inside(100, 50);

    // Three notches down: the content moves up, 10 points a line.
    app.sendEvent(NSEvent::scrollWheel(inside, window, 0, -3));
    EXPECT_DOUBLE_EQ(scrollView->documentVisibleRect().minY(), 30);
    app.sendEvent(NSEvent::scrollWheel(inside, window, 0, 1));
    EXPECT_DOUBLE_EQ(scrollView->documentVisibleRect().minY(), 20);
    // Precise deltas are points; the document's ends hold.
    app.sendEvent(NSEvent::scrollWheel(inside, window, 0, -5000, {}, true));
    EXPECT_DOUBLE_EQ(scrollView->documentVisibleRect().minY(), 900);
    app.sendEvent(NSEvent::scrollWheel(inside, window, 0, 5000, {}, true));
    EXPECT_DOUBLE_EQ(scrollView->documentVisibleRect().minY(), 0);
}

}  // namespace
