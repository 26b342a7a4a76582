/*
 * Exercises a text view's links, layout, typing, resizing and storage edits, then URL parsing and
 * the workspace's real opener. The fixture swaps the workspace opener for one that only records
 * absolute strings in `opened`, so a test clicks and compares that list. `makeLinkView` rebuilds
 * the window and view on every call. `overCharacter` turns a character index into a window point
 * from the fixed metrics above. The last test puts a fake `xdg-open` first on PATH and runs the
 * default opener.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "AppKitTestSupport.h"
#include "NSWorkspace.h"
#include "TempDir.h"

namespace {

// With the fixed metrics a 13 pt character is 6.5 wide and a line 13 high;
// the container keeps 5 points of padding at each end of a line.
constexpr CGFloat kChar = 6.5;
constexpr CGFloat kLine = 13;
constexpr CGFloat kPadding = 5;

class TextViewTest : public AppKitTest {
protected:
    // The recording opener returns true, as a successful open would, and keeps the URLs in click
    // order.
    TextViewTest() : opener_([this](const URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    }) {}

    // "Read the docs now" with a link on "docs" (characters 9 to 12), in a
    // 200 x 100 text view of a window.
    void makeLinkView(const std::string& link = "https://example.com/docs?a=1&b=2") {
        window = makeWindow(300, 200);
        textView = std::make_shared<NSTextView>(CGRect(10, 10, 200, 100));
        // The view is not editable but stays selectable; the unselectable case is tested
        // separately.
        textView->setEditable(false);
        window->contentView()->addSubview(textView);
        NSMutableAttributedString text("Read the docs now", NSAttributes{{NSAttributedStringKey::font, NSFont()}});
        // Location 9 with length 4 covers "docs" in "Read the docs now".
        text.addAttribute(NSAttributedStringKey::link, link, NSRange{9, 4});
        textView->textStorage()->setAttributedString(text);
    }
    // The window point over a character of the first line.
    CGPoint overCharacter(std::size_t index) const {
        // The x is the middle of the character: index 10 gives 5 + 6.5 × 10.5 = 73.25. The y is
        // half a line, inside the first line. The point is converted to window coordinates because
        // `click` takes one.
        return textView->convertTo(CGPoint(kPadding + kChar * (CGFloat(index) + 0.5), kLine / 2), nullptr);
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSTextView> textView;
    std::vector<std::string> opened;

private:
    // It is declared after `opened`, so it is built after and destroyed before the vector its
    // lambda writes to.
    ScopedWorkspaceOpener opener_;
};

TEST_F(TextViewTest, AClickOnALinkOpensItThroughTheWorkspace) {
    makeLinkView();
    // Character 10 is the "c" of "docs", inside the link.
    click(window, overCharacter(10));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/docs?a=1&b=2"});
    // Beside the link the click only places the caret, at the nearest
    // character boundary.
    click(window, textView->convertTo(CGPoint(kPadding + 1.9 * kChar, kLine / 2), nullptr));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(textView->selectedRange(), (NSRange{2, 0}));
    // Past the end of the line nothing is under the pointer.
    click(window, textView->convertTo(CGPoint(190, kLine / 2), nullptr));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(TextViewTest, ADelegateThatHandlesTheLinkKeepsItFromTheWorkspace) {
    struct Catcher : NSTextViewDelegate {
        // The delegate gets the link and the clicked character's index. Returning true keeps the
        // workspace from opening the link.
        bool clickedOnLink(NSTextView&, const std::string& link, std::size_t at) override {
            seen.push_back(link + "@" + std::to_string(at));
            return handles;
        }
        bool handles = true;
        std::vector<std::string> seen;
    };
    makeLinkView("https://example.com/");
    auto catcher = std::make_shared<Catcher>();
    textView->setDelegate(catcher);
    // Character 12 is the last "s", the link's final character, so the delegate records "@12".
    click(window, overCharacter(12));
    EXPECT_EQ(catcher->seen, std::vector<std::string>{"https://example.com/@12"});
    EXPECT_TRUE(opened.empty());
    catcher->handles = false;
    // With `handles` false, a click on the link's first character reaches the workspace.
    click(window, overCharacter(9));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
}

TEST_F(TextViewTest, LinksThatAreNoURLsOrInUnselectableViewsOpenNothing) {
    // Some of these strings are refused as URLs (a space, a bad percent escape, the empty string).
    // "docs" parses only as a relative URL, which the workspace does not open.
    for (const std::string link : {"not a url", "", "docs", "ht tp://x", "https://example.com/%zz"}) {
        makeLinkView(link);
        click(window, overCharacter(10));
    }
    EXPECT_TRUE(opened.empty());
    makeLinkView();
    // With the view unselectable, a click over the link opens nothing.
    textView->setSelectable(false);
    click(window, overCharacter(10));
    EXPECT_TRUE(opened.empty());
}

TEST_F(TextViewTest, LinksAreDrawnWithTheLinkAttributes) {
    makeLinkView();
    const TextLayout& layout = textView->layoutManager()->layout(*textView->textContainer());
    ASSERT_EQ(layout.lines().size(), 1u);
    bool sawLink = false;
    for (const auto& run : layout.lines()[0].runs) {
        if (!run.link) continue;
        sawLink = true;
        // Links get the link colour and a single underline by default.
        EXPECT_EQ(run.color, NSColor::linkColor());
        EXPECT_EQ(run.underlineStyle, int(NSUnderlineStyle::single));
    }
    EXPECT_TRUE(sawLink);
    // This replaces the link attributes, so the next layout draws link runs in the accent colour.
    textView->setLinkTextAttributes({{NSAttributedStringKey::foregroundColor, NSColor::controlAccentColor()}});
    const TextLayout& again = textView->layoutManager()->layout(*textView->textContainer());
    for (const auto& run : again.lines()[0].runs) {
        if (run.link) {
            EXPECT_EQ(run.color, NSColor::controlAccentColor());
        }
    }
    // The storage keeps its own attributes.
    EXPECT_FALSE(textView->textStorage()->foregroundColor(10));
}

TEST_F(TextViewTest, TheLayoutManagerWrapsInTheContainerAndFindsInsertionPoints) {
    // In a width of 100 less 2 × 5 padding, 90 / 6.5 = 13.8, so 13 characters fit. "abcdefgh "
    // takes line one and "ijklmnop qrst" (13 characters) takes line two. That gives the two-line
    // height and 10 + 13 × 6.5 width below.
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 100, 50));
    // 90 points of line: 13 characters.
    view->setString("abcdefgh ijklmnop qrst");
    NSLayoutManager* manager = view->layoutManager();
    NSTextContainer* container = view->textContainer();
    EXPECT_EQ(container->size().width, 100);
    const CGRect used = manager->usedRect(*container);
    EXPECT_NEAR(used.height(), 2 * kLine, 1e-6);
    EXPECT_NEAR(used.width(), 2 * kPadding + 13 * kChar, 1e-6);
    EXPECT_EQ(view->characterIndexForInsertion(CGPoint(kPadding + 2.4 * kChar, 3)), 2u);
    // Insertion rounds to the nearest boundary: 2.4 gives 2 and 2.6 gives 3.
    EXPECT_EQ(view->characterIndexForInsertion(CGPoint(kPadding + 2.6 * kChar, 3)), 3u);
    // The second line starts with "ijklmnop" at 9.
    EXPECT_EQ(view->characterIndexForInsertion(CGPoint(kPadding + 1.1 * kChar, kLine + 3)), 10u);
    // An inset moves the container inside the view.
    view->setTextContainerInset(CGSize(10, 4));
    // The inset is taken from both sides: 100 − 2 × 10 = 80.
    EXPECT_EQ(container->size().width, 80);
    // The point is shifted by the inset (10, 4). Then 0.4 of a character rounds to index 0.
    EXPECT_EQ(view->characterIndexForInsertion(CGPoint(10 + kPadding + 0.4 * kChar, 4 + 3)), 0u);
    // A wider view rewraps.
    view->setFrameSize(CGSize(400, 50));
    // At 400 wide, all 22 characters fit on one line.
    EXPECT_NEAR(manager->usedRect(*container).height(), kLine, 1e-6);
}

TEST_F(TextViewTest, TypingUsesTheTypingAttributesAndTheFontSetterChangesAllText) {
    auto window = makeWindow(300, 200);
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 300, 100));
    window->contentView()->addSubview(view);
    // The view is made first responder so the typed keys reach it.
    window->makeFirstResponder(view.get());
    view->setTextColor(NSColor::red());
    type(window, "ab");
    press(window, NSEventKey::carriageReturn);
    type(window, "c");
    EXPECT_EQ(view->string(), "ab\nc");
    // Index 3 is the "c" typed after the return, so typed text takes the red text colour.
    EXPECT_EQ(view->textStorage()->foregroundColor(3), NSColor::red());
    const NSFont big = NSFont::systemFont(20);
    view->setFont(big);
    EXPECT_EQ(view->textStorage()->font(0)->pointSize(), 20);
    EXPECT_EQ(view->textStorage()->font(3)->pointSize(), 20);
    // Up and Down move between lines.
    press(window, NSEventKey::upArrow);
    // The caret at 4 sits after "c", column 1 of line two (which starts at 3). Up goes to column 1
    // of line one, index 1, and Down returns to 4.
    EXPECT_EQ(view->selectedRange().location, 1u);
    press(window, NSEventKey::downArrow);
    EXPECT_EQ(view->selectedRange().location, 4u);
}

TEST_F(TextViewTest, AVerticallyResizableViewGrowsWithItsText) {
    auto window = makeWindow(300, 200);
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 100, 10));
    view->setVerticallyResizable(true);
    view->setMinSize(CGSize(0, 20));
    window->contentView()->addSubview(view);
    window->layoutIfNeeded();
    // The empty text needs less than 20 points, so the minimum size sets the frame height.
    EXPECT_EQ(view->frame().height(), 20);
    view->setString("one two three four five six seven");  // three lines of 90 points
    window->layoutIfNeeded();
    EXPECT_NEAR(view->frame().height(), 3 * kLine, 1e-6);
}

TEST_F(TextViewTest, StorageEditsReachTheLayoutAndTheDisplay) {
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 300, 100));
    NSLayoutManager* manager = view->layoutManager();
    view->setString("short");
    // "short" is 5 characters: 10 + 32.5.
    EXPECT_NEAR(manager->usedRect(*view->textContainer()).width(), 2 * kPadding + 5 * kChar, 1e-6);
    view->draw(view->bounds());  // no graphics context: draws nothing
    view->textStorage()->append(NSAttributedString(" and longer", NSAttributes{{NSAttributedStringKey::font, NSFont()}}));
    EXPECT_TRUE(view->needsDisplay());
    EXPECT_NEAR(manager->usedRect(*view->textContainer()).width(), 2 * kPadding + 16 * kChar, 1e-6);
    view->textStorage()->beginEditing();
    // Range {0, 6} removes "short " inside one editing group.
    view->textStorage()->deleteCharacters(NSRange{0, 6});
    view->textStorage()->endEditing();
    EXPECT_EQ(view->string(), "and longer");
    EXPECT_EQ(manager->textStorage(), view->textStorage());
}

TEST(URLTest, URLWithStringAcceptsURLsAndRefusesTheRest) {
    auto web = URL::URLWithString("HTTPS://example.com/a%20b?q=1#top");
    ASSERT_TRUE(web);
    // The scheme comes back lowercased and the path percent-decoded, while `absoluteString` keeps
    // the text as given.
    EXPECT_EQ(web->scheme(), "https");
    EXPECT_EQ(web->path(), "/a b");
    EXPECT_FALSE(web->isFileURL());
    EXPECT_EQ(web->absoluteString(), "HTTPS://example.com/a%20b?q=1#top");
    auto file = URL::URLWithString("file:///tmp/some%20dir/");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isFileURL());
    // The file path drops the trailing slash and decodes %20.
    EXPECT_EQ(file->path(), "/tmp/some dir");
    EXPECT_EQ(file->absoluteString(), "file:///tmp/some%20dir/");
    EXPECT_EQ(*file, URL::fileURLWithPath("/tmp/some dir/"));
    auto relative = URL::URLWithString("docs/readme");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->scheme(), "");
    // Each string must be refused; `<< bad` names any that was accepted.
    for (const char* bad : {"", "a b", "http://x/\n", "1http://x", "http://x/%4", "http://x/%gg", "<x>",
                            "http://\xC3\xA9.com", ":nothing"}) {
        EXPECT_FALSE(URL::URLWithString(bad)) << bad;
    }
}

// The real opener: "xdg-open" from PATH, the URL as one argument.
TEST(WorkspaceOpenTest, XdgOpenGetsTheURLAsOneArgumentWithoutAShell) {
    TempDir dir;
    const std::string out = dir.file("arguments");
    // The fake `xdg-open` writes its argument count, then each argument on its own line. It writes
    // to a .tmp file and renames it, so the output file appears only when complete.
    const std::string script = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + ".tmp'\nmv '" +
                                                              out + ".tmp' '" + out + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path() + "/bin:" + savedPath).c_str(), 1);
    TestRunLoop loop;
    ScopedWorkspaceOpener real(nullptr);  // the default opener
    // Text that a shell would run; here it is only text.
    const std::string text = "https://example.com/;touch$IFS" + dir.path() + "/pwned?x=$(id)&y='1'";
    auto url = URL::URLWithString(text);
    ASSERT_TRUE(url);
    EXPECT_TRUE(NSWorkspace::shared().open(*url));
    // This polls the loop until the output file exists, with a limit of 10.
    const bool written = loop->runUntil([&] { return ::access(out.c_str(), F_OK) == 0; }, 10);
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(written);
    // "1" as the count means the whole URL arrived as one argument, unchanged.
    EXPECT_EQ(TempDir::read(out), "1\n" + text + "\n");
    EXPECT_NE(::access((dir.path() + "/pwned").c_str(), F_OK), 0);
    // A relative URL is not opened at all.
    EXPECT_FALSE(NSWorkspace::shared().open(*URL::URLWithString("relative/path")));
}

}  // namespace
