/*
 * Drives copy, cut and paste through key events sent to text fields, with a SimulatedPasteboard
 * installed as the pasteboard backend so a test can read and seed the clipboard directly. The last
 * test works on NSPasteboard::general without any field.
 */
#include "AppKitTestSupport.h"

namespace {

class ClipboardTest : public AppKitTest {
protected:
    // Declared before scope, which is constructed from it.
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();
    ScopedPasteboardBackend scope{pasteboard};
};

using Flags = NSEvent::ModifierFlags;

TEST_F(ClipboardTest, CopyCutAndPasteBetweenTextFieldsWithCommandOrControl) {
    auto window = makeWindow();
    auto from = NSTextField::textFieldWithString("");
    from->setFrame(CGRect(20, 200, 200, 24));
    auto to = NSTextField::textFieldWithString("");
    to->setFrame(CGRect(20, 150, 200, 24));
    window->contentView()->addSubview(from);
    window->contentView()->addSubview(to);
    window->makeKeyAndOrderFront();

    click(window, *from);
    type(window, "copy me");
    // Select-all with Command, copy with Control: both modifiers drive the same commands.
    press(window, "a", Flags::command);
    press(window, "c", Flags::control);
    EXPECT_EQ(pasteboard->string(), "copy me");
    EXPECT_EQ(from->stringValue(), "copy me") << "copy leaves the text";

    click(window, *to);
    type(window, "<");
    press(window, "v", Flags::command);
    type(window, ">");
    EXPECT_EQ(to->stringValue(), "<copy me>");

    press(window, "a", Flags::command);
    press(window, "x", Flags::command);
    EXPECT_EQ(to->stringValue(), "");
    EXPECT_EQ(pasteboard->string(), "<copy me>");
}

TEST_F(ClipboardTest, PastingLinesIntoAFieldMakesOneLineAndEmptyPasteboardsPasteNothing) {
    auto window = makeWindow();
    auto field = NSTextField::textFieldWithString("");
    field->setFrame(CGRect(20, 200, 200, 24));
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront();
    click(window, *field);

    press(window, "v", Flags::control);
    EXPECT_EQ(field->stringValue(), "");
    // Another program copied two lines.
    pasteboard->setString("one\ntwo\r\n");
    press(window, "v", Flags::control);
    // Each line break character becomes a space, so "\n" gives one and "\r\n" two, which is why
    // the text ends in two spaces.
    EXPECT_EQ(field->stringValue(), "one two  ");
    // Copying with nothing selected leaves the pasteboard alone.
    press(window, "c", Flags::control);
    EXPECT_EQ(pasteboard->string(), "one\ntwo\r\n");
}

TEST_F(ClipboardTest, TheGeneralPasteboardCarriesStringsOnlyAndCountsClears) {
    auto& general = NSPasteboard::general();
    // The count is taken relative to its value here; clearContents returns the count after its own
    // increment.
    const long before = general.changeCount();
    EXPECT_EQ(general.clearContents(), before + 1);
    EXPECT_FALSE(general.string(NSPasteboardTypeString));
    // Only the string type is accepted: setting under another type fails, and reading it back
    // finds nothing.
    EXPECT_FALSE(general.setString("x", "public.png"));
    EXPECT_TRUE(general.setString("x", NSPasteboardTypeString));
    EXPECT_EQ(general.string(NSPasteboardTypeString), "x");
    EXPECT_FALSE(general.string("public.png"));
}

}  // namespace
