#include "LiveWindowSupport.h"
#include "X11InputOrder.h"

// Keys typed at once after a click that the window manager holds reach the
// program before the click; they still go to the field clicked.

namespace {

class LiveHeldClickTest : public LiveWindowTest {
protected:
    // Two empty fields in a window, shown, the first one clicked into.
    void SetUp() override {
        LiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        window->setTitle("Fields");
        first->setFrame(CGRect(20, 60, 200, 24));
        second->setFrame(CGRect(20, 20, 200, 24));
        window->contentView()->addSubview(first);
        window->contentView()->addSubview(second);
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        clickView(*first);
        ASSERT_TRUE(waitFor([&] { return first->currentEditor() != nullptr; })) << "the field did not take the click";
    }
    void TearDown() override { window->orderOut(); }

    ScopedFontMetricsProvider realFonts{nullptr};
    std::shared_ptr<NSWindow> window = std::make_shared<NSWindow>(CGRect(100, 400, 320, 110));
    std::shared_ptr<NSTextField> first = NSTextField::textFieldWithString("");
    std::shared_ptr<NSTextField> second = NSTextField::textFieldWithString("");
};

TEST_F(LiveHeldClickTest, KeysTypedWhileTheClickIsHeldGoToTheFieldClicked) {
    ASSERT_NO_FATAL_FAILURE(holdClicks());
    clickView(*second);
    typeBurst("abc");
    endHoldingClicks(HeldClick::handOn);
    ASSERT_TRUE(waitFor([&] { return second->stringValue() == "abc"; }))
        << "the second field has \"" << second->stringValue() << "\", the first \"" << first->stringValue() << "\"";
    EXPECT_EQ(first->stringValue(), "");
    typeBurst("de");
    EXPECT_TRUE(waitFor([&] { return second->stringValue() == "abcde"; })) << second->stringValue();
    EXPECT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, testOutputFolder() + "held-click-second-field.png");
}

// A press the window manager keeps (on its title bar) never reaches the
// window: the keys typed while it is down wait for it a moment only, on the
// loop's clock, then go where the focus is.
TEST_F(LiveHeldClickTest, KeysWaitForAKeptPressAMomentOnly) {
    ASSERT_NO_FATAL_FAILURE(holdClicks());
    clickView(*second);
    typeBurst("ab");
    endHoldingClicks(HeldClick::keep);
    connection->sync();
    loop_->runPending();
    EXPECT_EQ(first->stringValue(), "") << "the keys did not wait";
    loop_->advance(X11InputOrder::maximumWait);
    EXPECT_TRUE(waitFor([&] { return first->stringValue() == "ab"; })) << first->stringValue();
    EXPECT_EQ(second->stringValue(), "");
}

}  // namespace
