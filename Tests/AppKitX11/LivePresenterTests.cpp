#include <string>
#include <utility>

#include "CGContext.h"
#include "LiveWindowSupport.h"
#include "TempDir.h"

// The presenter's side of the X connection: keys that come while a window
// is being drawn, what a redraw sends, and the connection ending under a
// shown window.

namespace {

// Lets the user type while the window is drawn: the keys reach the server
// while the presenter is writing the window's picture to it. Its shade
// changes each time, so that the drawing has something to write.
class TypingWhileDrawn : public NSView {
public:
    void typeWhenDrawn(std::function<void()> typing) {
        typing_ = std::move(typing);
        ++shade_;
        setNeedsDisplay(true);
    }
    void draw(CGRect) override {
        NSColor::colorWithRed(0, 0, (shade_ % 8) / 8.0).setFill();
        NSRectFill(bounds());
        if (auto typing = std::exchange(typing_, nullptr)) typing();
    }

private:
    std::function<void()> typing_;
    int shade_ = 0;
};

class LivePresenterTest : public LiveWindowTest {
protected:
    // A large window with a text field that has the keyboard.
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
// wake the loop. Typed from inside the drawing, the keys are waiting on
// the socket whenever the presenter's write starts, however fast it is.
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
    writeScreenshot(*window, testOutputFolder() + "present-typing.png");
}

// A redraw sends the X server only the part of the picture that changed,
// so another client's mark elsewhere in the window stays until an expose,
// which repaints the whole exposed area.
TEST_F(LivePresenterTest, ARedrawSendsWhatChangedAndAnExposeRepaintsTheExposedArea) {
    showFieldWithFocus();
    const xcb_window_t id = presenter->xWindow(*window);
    xcb_connection_t* c = client->get();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t red = 0xff0000;
    xcb_create_gc(c, gc, id, XCB_GC_FOREGROUND, &red);
    const xcb_rectangle_t mark{900, 700, 40, 40};
    xcb_poly_fill_rectangle(c, id, gc, 1, &mark);
    xcb_free_gc(c, gc);
    client->sync();

    typeText("x");
    EXPECT_TRUE(waitFor([&] { return field->stringValue() == "x" && differingPixels(*window) == 40 * 40; }))
        << "\"" << field->stringValue() << "\", " << differingPixels(*window) << " pixels differ";

    xcb_clear_area(c, 1, id, 880, 680, 80, 80);
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; }))
        << differingPixels(*window) << " pixels differ after the expose";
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

// Translucent and shadowed marks across the whole of a view.
class TranslucentMarks : public NSView {
public:
    void draw(CGRect) override {
        CGContext& context = NSGraphicsContext::current()->cgContext();
        const CGRect all = bounds();
        for (int i = 0; i < 5; ++i) {
            const CGFloat x = all.minX() + (all.width() - 200) * i / 4;
            const CGFloat y = all.minY() + (all.height() - 80) * (4 - i) / 4;
            context.saveGState();
            context.setAlpha(0.5);
            context.setShadow(CGSize{6, -6}, 8, NSColor::black());
            NSColor::blue().setFill();
            NSRectFill(CGRect(x, y, 200, 80));
            context.drawText("Mark " + std::to_string(i), NSFont::systemFont(18), NSColor::labelColor(),
                             CGPoint{x + 10, y + 30});
            context.restoreGState();
        }
    }
};

class LargeScreenPresenterTest : public LiveWindowTest {
protected:
    LargeScreenPresenterTest() : LiveWindowTest(Desktop::large) {}

    // Whether the X window shows `expected` (a picture `width` wide) in
    // `area`: reading a part is cheap enough to wait on, the whole is not.
    bool shows(const NSWindow& window, const std::vector<std::uint32_t>& expected, int width, ScreenRect area) {
        const xcb_window_t id = presenter->xWindow(window);
        if (id == XCB_WINDOW_NONE) return false;
        xcb_connection_t* c = client->get();
        auto* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, std::int16_t(area.x), std::int16_t(area.y),
                          std::uint16_t(area.width), std::uint16_t(area.height), ~0u),
            nullptr);
        if (!image) return false;
        bool same = xcb_get_image_data_length(image) >= area.width * area.height * 4;
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        for (int y = 0; same && y < area.height; ++y) {
            for (int x = 0; same && x < area.width; ++x) {
                same = (data[y * area.width + x] & 0xffffff) == expected[(area.y + y) * width + area.x + x];
            }
        }
        std::free(image);
        return same;
    }
    // Pixels in which the X window differs from `expected`, read once.
    long differing(const NSWindow& window, const std::vector<std::uint32_t>& expected) {
        int width = 0, height = 0;
        auto shot = screenshot(presenter->xWindow(window), width, height);
        if (shot.size() != expected.size()) return -1;
        long count = 0;
        for (std::size_t i = 0; i < shot.size(); ++i) count += shot[i] != expected[i];
        return count;
    }
};

// A window as large as a 4K screen shows on the server the picture drawn
// in the program, whole, and again after a change at its far corner.
TEST_F(LargeScreenPresenterTest, AWindowAsLargeAsA4KScreenShowsItsPictureWholeAlsoAfterAChangeAtItsCorner) {
    auto window = std::make_shared<NSWindow>(CGRect(0, 0, 3840, 2160));
    auto marks = std::make_shared<TranslucentMarks>();
    marks->setFrame(CGRect(0, 0, 3840, 2160));
    window->contentView()->addSubview(marks);
    auto corner = NSTextField::labelWithString("Before");
    corner->setFrame(CGRect(3700, 4, 120, 24));
    window->contentView()->addSubview(corner);
    // The label's place and the last rows, in X's coordinates.
    const ScreenRect cornerArea{3700, 2132, 120, 24}, bottom{0, 2158, 3840, 2};
    int width = 0, height = 0;
    auto expected = picture(*window, width, height);
    ASSERT_EQ(width, 3840);
    ASSERT_EQ(height, 2160);
    window->makeKeyAndOrderFront();
    // A first picture this large takes a while on a busy machine.
    ASSERT_TRUE(waitFor([&] { return shows(*window, expected, width, bottom); }, 120))
        << differing(*window, expected) << " pixels differ";
    EXPECT_EQ(differing(*window, expected), 0);

    corner->setStringValue("After the change");
    expected = picture(*window, width, height);
    EXPECT_TRUE(waitFor([&] { return shows(*window, expected, width, cornerArea); }, 120))
        << differing(*window, expected) << " pixels differ after the change";
    EXPECT_EQ(differing(*window, expected), 0);
    window->orderOut();
}

TEST(X11ConnectionFailure, AFirstConnectionThatFailsSaysItCannotConnect) {
    TestRunLoop loop;
    std::string error;
    // No server has this display; its TCP port would be past the last.
    EXPECT_FALSE(X11Connection::connect(":65000", &error));
    EXPECT_EQ(error, "cannot connect to the display");
}

}  // namespace
