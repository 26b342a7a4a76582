/*
 * Drives a text field on a live X server, with the real font metrics and a simulated pasteboard,
 * by sending keys and clicks through the live-window base. showAndClick shows the window and
 * clicks the field, so each test starts with an active editor. The tests then type, select, cut
 * and paste, and check the string, the selection, the caret's place and the drawn pixels, writing
 * screenshots as they go.
 */
#include "LiveWindowSupport.h"
#include "NSPasteboard.h"
#include "NSSecureTextField.h"
#include "TempDir.h"

// A text field on the X server with the real fonts, edited by the user
// through XTEST: typing, Shift+Home, Ctrl+X and Ctrl+V, and a text longer
// than the field.

namespace {

// X keysyms for Home, left Shift and left Control, given to pressKeysym as the key and its
// modifier.
constexpr std::uint32_t kHome = 0xff50;
constexpr std::uint32_t kShift = 0xffe1;
constexpr std::uint32_t kControl = 0xffe3;

class LiveTextFieldTest : public LiveWindowTest {
protected:
    ScopedFontMetricsProvider realFonts_{nullptr};
    // Declared before pasteboardScope_ because members are initialised in declaration order; the
    // scope routes Ctrl+X and Ctrl+V to this pasteboard, which the test then reads.
    std::shared_ptr<SimulatedPasteboard> pasteboard_ = std::make_shared<SimulatedPasteboard>();
    ScopedPasteboardBackend pasteboardScope_{pasteboard_};

    // A window with the field, shown, and the field clicked into.
    std::shared_ptr<NSWindow> showAndClick(const std::shared_ptr<NSTextField>& field) {
        auto window = std::make_shared<NSWindow>(CGRect(100, 400, 320, 80));
        window->setTitle("Text");
        field->setFrame(CGRect(20, 28, 200, 24));
        window->contentView()->addSubview(field);
        window->makeKeyAndOrderFront();
        EXPECT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        clickView(*field);
        EXPECT_TRUE(waitFor([&] { return field->currentEditor() != nullptr; })) << "the field did not take the click";
        return window;
    }
};

TEST_F(LiveTextFieldTest, SelectCutPasteAndALongLineThatKeepsTheCaretInView) {
    auto field = NSTextField::textFieldWithString("");
    auto window = showAndClick(field);
    ASSERT_NE(field->currentEditor(), nullptr);
    NSTextView& editor = *field->currentEditor();
    typeText("hello world");
    ASSERT_TRUE(waitFor([&] { return field->stringValue() == "hello world"; })) << field->stringValue();
    pressKeysym(kHome, kShift);
    // The caret sits after the 11 typed characters, so Shift+Home selects from 11 back to 0.
    EXPECT_TRUE(waitFor([&] { return editor.selectedRange() == NSRange{0, 11}; }));
    pressKeysym('x', kControl);
    EXPECT_TRUE(waitFor([&] { return field->stringValue().empty(); })) << field->stringValue();
    EXPECT_EQ(pasteboard_->string(), "hello world");
    pressKeysym('v', kControl);
    // Pasted twice: the cut text stays on the pasteboard after the first paste, giving the doubled
    // string.
    pressKeysym('v', kControl);
    EXPECT_TRUE(waitFor([&] { return field->stringValue() == "hello worldhello world"; })) << field->stringValue();

    // Longer than the field: the line scrolls, the caret stays in view.
    typeText(" and a good deal more text than the field can show");
    // 22 characters already in the field plus the 50 just typed put the caret at 72.
    ASSERT_TRUE(waitFor([&] { return editor.selectedRange().location == 72; })) << editor.selectedRange().location;
    const CGRect caret = editor.firstRectForCharacterRange(editor.selectedRange());
    EXPECT_GE(caret.minX(), 0);
    EXPECT_LE(caret.maxX(), editor.bounds().width());
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; })) << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, testOutputFolder() + "text-live-field-end.png");

    // Nothing of the text is drawn beside the field.
    int width = 0, height = 0;
    const auto pixels = screenshot(presenter->xWindow(*window), width, height);
    ASSERT_FALSE(pixels.empty());
    // The field spans y 28 to 52 from the window's bottom, so its middle is 40 up; X rows count
    // from the top, hence height - 40.
    const int row = height - 40;  // the field's middle (y 40 from the bottom)
    const std::uint32_t background = pixels[std::size_t(row * width + width - 5)];
    // The field ends at x 220; every pixel from just past it up to the sampled background must
    // match.
    for (int x = 222; x < width - 5; ++x) {
        ASSERT_EQ(pixels[std::size_t(row * width + x)], background) << "text drawn at x " << x;
    }

    pressKeysym(kHome);
    EXPECT_TRUE(waitFor([&] { return editor.selectedRange() == NSRange{0, 0}; }));
    // After Home the line scrolls back, so character 0 sits at the editor's left edge again.
    EXPECT_EQ(editor.firstRectForCharacterRange(NSRange{0, 0}).minX(), 0) << "scrolled back to the start";
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; })) << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, testOutputFolder() + "text-live-field-home.png");
}

TEST_F(LiveTextFieldTest, ASecureFieldShowsBulletsWhileEdited) {
    auto field = std::make_shared<NSSecureTextField>();
    auto window = showAndClick(field);
    ASSERT_NE(field->currentEditor(), nullptr);
    typeText("hunter2 is not a good password at all");
    // 37 is the typed string's length: the field keeps the real characters even though it shows
    // bullets.
    ASSERT_TRUE(waitFor([&] { return field->stringValue().size() == 37; })) << field->stringValue();
    pressKeysym(kHome, kShift);
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; })) << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, testOutputFolder() + "text-live-secure.png");
}

}  // namespace
