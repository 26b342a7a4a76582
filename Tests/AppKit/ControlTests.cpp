/*
 * Checks natural sizes, baselines, value conversions and behaviour of single controls, then window
 * delegates, frame autosave, termination and the live-window list. Expected sizes are written as
 * sums of the fixed metric formulas (6.5 per 13 pt character, 13 per line, 5.5 and 11 at 11 pt)
 * plus each control's own padding, so a change to padding or metrics shows up as one term of an
 * expectation. The tests rely on the fixture resetting the shared NSApplication and the standard
 * user defaults around each test.
 */
#include <limits>

#include "AppKitTestSupport.h"

namespace {

using ControlSize = NSControl::ControlSize;
// The value an axis reports when the view has no natural length along it.
constexpr CGFloat none = NSView::noIntrinsicMetric;

class ControlTest : public AppKitTest {};

// Natural sizes follow the fixed metrics: a 13 pt character is 6.5 wide and
// a line 13 high (11 pt: 5.5 and 11).
TEST_F(ControlTest, IntrinsicSizesOfControls) {
    auto small = NSButton::checkboxWithTitle("Box");
    small->setControlSize(ControlSize::small);
    auto bar = std::make_shared<NSProgressIndicator>();
    auto spinner = std::make_shared<NSProgressIndicator>();
    spinner->setStyle(NSProgressIndicator::Style::spinning);
    auto separator = std::make_shared<NSBox>();
    separator->setBoxType(NSBox::BoxType::separator);
    // Taller than wide, so this separator counts as vertical: natural width 1, no natural height.
    auto vertical = std::make_shared<NSBox>(CGRect(0, 0, 1, 40));
    vertical->setBoxType(NSBox::BoxType::separator);
    auto image = NSImageView::imageViewWithImage(NSImage::make(CGSize(24, 16)));
    auto recessed = NSButton::buttonWithTitle("On");
    recessed->setBezelStyle(NSButton::BezelStyle::recessed);
    auto borderless = NSButton::buttonWithTitle("Link");
    borderless->setBordered(false);

    struct Case {
        std::string name;
        std::shared_ptr<NSView> view;
        CGSize size;
    };
    // Worked sums: "Hello" is 5 x 6.5 = 32.5, rounded up to 33 plus 4 = 37; "OK" is 13 plus 24;
    // "Box" is 19.5 added to a 14 mark and two 4s, 41.5 rounded up to 42; at small size the mark
    // is 12 and "Box" 16.5.
    const Case cases[] = {
        {"label", NSTextField::labelWithString("Hello"), {33 + 4, 13}},
        {"editable field", NSTextField::textFieldWithString("Hello"), {none, 13 + 6}},
        {"push button", NSButton::buttonWithTitle("OK"), {13 + 24, 21}},
        {"recessed button", recessed, {13 + 16, 13 + 6}},
        {"borderless button", borderless, {26, 13}},
        {"check box", NSButton::checkboxWithTitle("Box"), {std::ceil(14 + 4 + 19.5 + 4), 14}},
        {"radio button", NSButton::radioButtonWithTitle(""), {14, 14}},
        {"small check box", small, {std::ceil(12 + 4 + 16.5 + 4), 12}},
        {"progress bar", bar, {none, 20}},
        {"spinner", spinner, {32, 32}},
        {"separator", separator, {none, 1}},
        {"vertical separator", vertical, {1, none}},
        {"image view", image, {24, 16}},
        {"plain view", std::make_shared<NSView>(), {none, none}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.view->intrinsicContentSize(), c.size) << c.name;
    }
}

TEST_F(ControlTest, TextBaselinesSitBelowTheBezel) {
    auto label = NSTextField::labelWithString("Name");
    auto field = NSTextField::textFieldWithString("Name");
    // A label's baseline is the 13 pt ascent, 10.4; the bezeled field adds 3 above it.
    EXPECT_NEAR(label->firstBaselineOffsetFromTop(), 10.4, 1e-9);
    EXPECT_NEAR(field->firstBaselineOffsetFromTop(), 3 + 10.4, 1e-9);
    field->setFrameSize(CGSize(100, 19));
    // At 19 high the baseline is 13.4 from the top, so 5.6 from the bottom.
    EXPECT_NEAR(field->lastBaselineOffsetFromBottom(), 19 - 13.4, 1e-9);
    auto button = NSButton::buttonWithTitle("OK");
    // The 13-high line is centred in the 21-high button: 4 above, then 10.4 down to the baseline,
    // 14.4.
    EXPECT_NEAR(button->firstBaselineOffsetFromTop(), (21 - 13) / 2.0 + 10.4, 1e-9);
}

TEST_F(ControlTest, LabelFactoriesSetUpTheirFields) {
    auto label = NSTextField::labelWithString("a");
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->isSelectable());
    EXPECT_FALSE(label->isBezeled());
    EXPECT_FALSE(label->drawsBackground());
    EXPECT_EQ(label->maximumNumberOfLines(), 1);

    auto wrapping = NSTextField::wrappingLabelWithString("a");
    EXPECT_TRUE(wrapping->isSelectable());
    EXPECT_FALSE(wrapping->isEditable());
    EXPECT_EQ(wrapping->lineBreakMode(), NSLineBreakMode::byWordWrapping);
    EXPECT_EQ(wrapping->maximumNumberOfLines(), 0);
    // Lower horizontal compression resistance than a plain view's 750, so layout narrows the label
    // and lets it wrap.
    EXPECT_EQ(wrapping->contentCompressionResistancePriority(NSLayoutConstraint::Orientation::horizontal), 250);

    auto field = NSTextField::textFieldWithString("b");
    EXPECT_TRUE(field->isEditable());
    EXPECT_TRUE(field->isBezeled());
    EXPECT_EQ(field->contentHuggingPriority(NSLayoutConstraint::Orientation::vertical), 750);
    EXPECT_EQ(field->contentHuggingPriority(NSLayoutConstraint::Orientation::horizontal), 250);
    auto plain = std::make_shared<NSView>();
    EXPECT_EQ(plain->contentHuggingPriority(NSLayoutConstraint::Orientation::vertical), 250);
    EXPECT_EQ(plain->contentCompressionResistancePriority(NSLayoutConstraint::Orientation::vertical), 750);
}

TEST_F(ControlTest, ControlValuesConvertLikeThePlatform) {
    auto field = NSTextField::textFieldWithString("42 apples");
    // The leading number is parsed and the rest ignored: "42 apples" gives 42, leading spaces and
    // exponents are read, "nothing" gives 0, and "1e400", too large for a double, gives 0 rather
    // than infinity.
    EXPECT_EQ(field->intValue(), 42);
    EXPECT_EQ(field->doubleValue(), 42);
    field->setStringValue("  -3.5e1x");
    EXPECT_EQ(field->doubleValue(), -35);
    EXPECT_EQ(field->intValue(), -35);
    field->setStringValue("nothing");
    EXPECT_EQ(field->intValue(), 0);
    field->setStringValue("1e400");
    EXPECT_EQ(field->doubleValue(), 0);

    field->setObjectValue(7);
    EXPECT_EQ(field->stringValue(), "7");
    field->setObjectValue(std::string("text"));
    EXPECT_EQ(std::any_cast<std::string>(field->objectValue()), "text");
    field->setObjectValue(2.5);
    EXPECT_EQ(field->stringValue(), "2.5");
    // A value of a type the field does not know leaves the previous text, as does a NaN double.
    field->setObjectValue(std::any(std::vector<int>{1}));  // unknown: ignored
    EXPECT_EQ(field->stringValue(), "2.5");
    field->setDoubleValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(field->stringValue(), "2.5");

    auto box = NSButton::checkboxWithTitle("x");
    // For a check box 1 means on, and its string value is "1".
    box->setIntValue(1);
    EXPECT_EQ(box->state(), NSControl::StateValue::on);
    EXPECT_EQ(box->stringValue(), "1");
}

TEST_F(ControlTest, ProgressIndicatorKeepsItsValueInRange) {
    auto bar = std::make_shared<NSProgressIndicator>();
    bar->setIndeterminate(false);
    bar->setMaxValue(10);
    // Values are clamped to the range: 15 becomes the maximum 10, and 10 - 12 stops at 0; 2.5 of
    // 10 is 0.25 done.
    bar->setDoubleValue(15);
    EXPECT_EQ(bar->doubleValue(), 10);
    bar->incrementBy(-12);
    EXPECT_EQ(bar->doubleValue(), 0);
    bar->setDoubleValue(2.5);
    EXPECT_DOUBLE_EQ(bar->fractionDone(), 0.25);
    bar->startAnimation();
    EXPECT_FALSE(bar->isAnimating());  // a determinate bar has nothing to animate

    auto spinner = std::make_shared<NSProgressIndicator>();
    spinner->setStyle(NSProgressIndicator::Style::spinning);
    // A spinner is hidden while stopped, so whether it shows follows its animation.
    EXPECT_FALSE(spinner->isDisplayedWhenStopped());
    EXPECT_FALSE(spinner->isShowing());
    spinner->startAnimation();
    EXPECT_TRUE(spinner->isShowing());
    spinner->stopAnimation();
    EXPECT_FALSE(spinner->isShowing());
    spinner->setControlSize(ControlSize::small);
    // Half the regular 32 x 32.
    EXPECT_EQ(spinner->intrinsicContentSize(), CGSize(16, 16));
}

TEST_F(ControlTest, ImageViewScalesItsImage) {
    using Scaling = NSImageView::Scaling;
    struct Case {
        Scaling scaling;
        CGSize image;
        CGRect expected;
    };
    // In a 100 x 50 view (flipped: y from the top).
    const Case cases[] = {
        {Scaling::scaleNone, {20, 10}, {40, 20, 20, 10}},
        {Scaling::scaleNone, {200, 100}, {-50, -25, 200, 100}},
        {Scaling::scaleProportionallyDown, {20, 10}, {40, 20, 20, 10}},
        {Scaling::scaleProportionallyDown, {200, 50}, {0, 12.5, 100, 25}},
        {Scaling::scaleProportionallyUpOrDown, {20, 20}, {25, 0, 50, 50}},
        {Scaling::scaleAxesIndependently, {20, 20}, {0, 0, 100, 50}},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<NSImageView>(CGRect(0, 0, 100, 50));
        view->setImage(NSImage::make(c.image));
        view->setImageScaling(c.scaling);
        EXPECT_EQ(view->imageRect(), c.expected) << static_cast<int>(c.scaling);
    }
    auto empty = std::make_shared<NSImageView>(CGRect(0, 0, 100, 50));
    // With no image there is no rect.
    EXPECT_EQ(empty->imageRect(), CGRect::zero);
}

TEST_F(ControlTest, BoxPlacesItsContentInsideBorderAndTitle) {
    auto box = std::make_shared<NSBox>(CGRect(0, 0, 200, 100));
    box->setBoxType(NSBox::BoxType::custom);
    box->setBorderWidth(2);
    box->setTitlePosition(NSBox::TitlePosition::noTitle);
    box->layoutSubtreeIfNeeded();
    // Border 2 plus a margin of 5 gives 7 on each side: 200 - 14 = 186 and 100 - 14 = 86.
    EXPECT_RECT(box->contentView()->frame(), 7, 7, 186, 86);

    box->setTitlePosition(NSBox::TitlePosition::atTop);
    box->setTitle("Group");
    box->layoutSubtreeIfNeeded();
    // The title line (11 pt + 2) comes off the top.
    EXPECT_RECT(box->contentView()->frame(), 7, 7 + 13, 186, 86 - 13);

    auto replacement = std::make_shared<NSView>();
    // The replacement becomes the box's subview and takes the same content frame.
    box->setContentView(replacement);
    box->layoutSubtreeIfNeeded();
    EXPECT_EQ(replacement->superview(), box.get());
    EXPECT_RECT(replacement->frame(), 7, 20, 186, 73);
}

TEST_F(ControlTest, SearchFieldCellButtonsCanBeRemovedAndRestored) {
    auto search = std::make_shared<NSSearchField>(CGRect(0, 0, 200, 22));
    search->setStringValue("abc");
    EXPECT_TRUE(search->isCancelButtonVisible());
    const CGFloat withButtons = search->intrinsicContentSize().height;
    // Without a cancel cell the button is hidden and has zero bounds; resetting gives a new cell
    // whose control view is the field, and the height is unchanged.
    search->cell()->setCancelButtonCell(nullptr);
    EXPECT_FALSE(search->isCancelButtonVisible());
    EXPECT_EQ(search->cancelButtonBounds(), CGRect::zero);
    search->cell()->resetCancelButtonCell();
    EXPECT_TRUE(search->isCancelButtonVisible());
    EXPECT_EQ(search->cell()->cancelButtonCell()->controlView(), search.get());
    EXPECT_EQ(search->intrinsicContentSize().height, withButtons);
}

TEST_F(ControlTest, WindowDelegateDecidesAboutClosing) {
    struct Delegate : NSWindowDelegate {
        bool allow = false;
        int willClose = 0;
        bool windowShouldClose(NSWindow&) override { return allow; }
        void windowWillClose(NSWindow&) override { ++willClose; }
    };
    auto window = makeWindow();
    auto delegate = std::make_shared<Delegate>();
    window->setDelegate(delegate);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(NSApplication::shared().keyWindow(), window.get());
    // The delegate refuses, so the window stays up; once allowed, it closes, tells the delegate
    // once and is no longer key.
    window->performClose();
    EXPECT_TRUE(window->isVisible());
    delegate->allow = true;
    window->performClose();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->willClose, 1);
    EXPECT_EQ(NSApplication::shared().keyWindow(), nullptr);

    // A released delegate is simply not asked.
    delegate.reset();
    window->makeKeyAndOrderFront();
    window->performClose();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ControlTest, FrameAutosaveNamesRestoreFrames) {
    // Frames are kept of windows shown on a screen.
    auto screens = std::make_shared<SimulatedScreens>();
    screens->setScreenList({NSScreen("Built-in")});
    ScopedScreensBackend screensScope(screens);
    auto first = makeWindow(200, 100);
    // A name in use by a live window cannot be taken by another; releasing the first frees it, and
    // the second takes the saved frame.
    ASSERT_TRUE(first->setFrameAutosaveName("Main"));
    first->makeKeyAndOrderFront();
    first->setFrame(CGRect(10, 20, 300, 228));
    auto second = makeWindow(50, 50);
    EXPECT_FALSE(second->setFrameAutosaveName("Main"));
    first.reset();
    ASSERT_TRUE(second->setFrameAutosaveName("Main"));
    EXPECT_EQ(second->frame(), CGRect(10, 20, 300, 228));
    // The 228-high frame leaves 200 for the content, so 28 go to the title bar.
    EXPECT_EQ(second->contentView()->frame().size, CGSize(300, 200));
    // Drops the saved frame under the name.
    NSWindow::removeFrameUsingName("Main");
}

TEST_F(ControlTest, TerminationAsksTheDelegate) {
    struct Delegate : NSApplicationDelegate {
        TerminateReply reply = TerminateReply::terminateCancel;
        std::vector<std::string> calls;
        void applicationDidFinishLaunching(NSApplication&) override { calls.push_back("launched"); }
        TerminateReply applicationShouldTerminate(NSApplication&) override {
            calls.push_back("should");
            return reply;
        }
        void applicationWillTerminate(NSApplication&) override { calls.push_back("will"); }
    };
    auto& app = NSApplication::shared();
    auto delegate = std::make_shared<Delegate>();
    app.setDelegate(delegate);
    int quits = 0;
    app.setTerminationHandler([&] { ++quits; });
    // A second finishLaunching does not tell the delegate again.
    app.finishLaunching();
    app.finishLaunching();
    // A cancel reply keeps the app running and the handler is not called; terminateNow brings
    // "will" and then one call of the handler.
    app.terminate();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(app.isTerminated());
    delegate->reply = NSApplicationDelegate::TerminateReply::terminateNow;
    app.terminate();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app.isTerminated());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launched", "should", "should", "will"}));
}

TEST_F(ControlTest, ApplicationListsLiveWindows) {
    auto& app = NSApplication::shared();
    const auto before = app.windows().size();
    auto a = makeWindow();
    auto b = makeWindow();
    // Counts are relative to before; releasing a drops it from the list and b remains last.
    EXPECT_EQ(app.windows().size(), before + 2);
    a.reset();
    EXPECT_EQ(app.windows().size(), before + 1);
    EXPECT_EQ(app.windows().back(), b);
}

}  // namespace
