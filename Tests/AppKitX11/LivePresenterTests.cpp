#include <utility>

#include "LiveWindowSupport.h"

// The presenter's side of the X connection: keys that come while a window
// is being drawn, and the connection ending under a shown window.

namespace {

// Lets the user type while the window is drawn: the keys reach the server
// while the presenter is writing the window's picture to it.
class TypingWhileDrawn : public NSView {
public:
    void typeWhenDrawn(std::function<void()> typing) {
        typing_ = std::move(typing);
        setNeedsDisplay(true);
    }
    void draw(CGRect) override {
        if (auto typing = std::exchange(typing_, nullptr)) typing();
    }

private:
    std::function<void()> typing_;
};

class LivePresenterTest : public LiveWindowTest {
protected:
    // A window large enough that writing its picture takes the server a
    // while, with a text field that has the keyboard.
    void showFieldWithFocus() {
        window = std::make_shared<NSWindow>(CGRect(40, 100, 1000, 800));
        window->setTitle("Typing");
        drawer = std::make_shared<TypingWhileDrawn>();
        drawer->setFrame(CGRect(0, 0, 10, 10));
        field = NSTextField::textFieldWithString("");
        field->setFrame(CGRect(20, 740, 600, 24));
        window->contentView()->addSubview(drawer);
        window->contentView()->addSubview(field);
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        clickView(*field);
        ASSERT_TRUE(waitFor([&] { return field->currentEditor() != nullptr; })) << "the field did not take the click";
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<TypingWhileDrawn> drawer;
    std::shared_ptr<NSTextField> field;
};

// While the presenter writes a picture, xcb reads what the server sends
// into its own queue, and the descriptor does not say so again: keys typed
// then must still be taken without another event (no pointer move) to
// wake the loop.
TEST_F(LivePresenterTest, KeysTypedWhileTheWindowIsDrawnArriveWholeWithoutAnotherEvent) {
    showFieldWithFocus();
    std::string expected;
    for (const std::string burst :
         {"Morning routine: tea, then run", "Pack the bag, water the plants", "Call Ann at 9 about the garden"}) {
        ASSERT_EQ(burst.size(), 30u);
        expected += burst;
        drawer->typeWhenDrawn([this, burst] { typeBurst(burst); });
        ASSERT_TRUE(waitFor([&] { return field->stringValue() == expected; }))
            << "shown: \"" << field->stringValue() << "\"";
    }
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; }))
        << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, "/tmp/present-typing.png");
}

TEST_F(LivePresenterTest, WhenTheServerEndsTheConnectionTheProgramSaysItWasLost) {
    showFieldWithFocus();
    testing::internal::CaptureStderr();
    // As a person killing the window does: the server closes the
    // connection of the window's owner.
    xcb_kill_client(client->get(), presenter->xWindow(*window));
    const bool ended = waitFor([&] { return !connection->isConnected(); });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_NE(said.find("the connection to the X display was lost"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot connect"), std::string::npos) << said;
}

TEST(X11ConnectionFailure, AFirstConnectionThatFailsSaysItCannotConnect) {
    TestRunLoop loop;
    std::string error;
    // No server has this display; its TCP port would be past the last.
    EXPECT_FALSE(X11Connection::connect(":65000", &error));
    EXPECT_EQ(error, "cannot connect to the display");
}

}  // namespace
