/*
 * Checks keyboard focus in a window: Tab and Shift-Tab walk a field, a check box, a list and a
 * push button in a fixed cycle; Space and Return press the focused button or toggle the focused
 * check box; and focusing a control draws a blue ring around it in both light and dark appearance.
 * The fixture owns one window and puts views into its content view through place(). ring()
 * measures a focus ring by comparing two window pictures and counting changed blue pixels along
 * each side of a frame.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppKitTestSupport.h"
#include "Appearance.h"

// On this desktop the keyboard reaches every control: Tab moves the focus
// through buttons, check boxes and lists as well as text fields, and the
// focused control shows a ring in either appearance.

namespace {

// The two appearances the ring test runs under; the loop compares against darkLook only to label
// its trace.
const NSAppearance lightLook(NSAppearanceNameAqua);
const NSAppearance darkLook(NSAppearanceNameDarkAqua);

class KeyboardFocusTest : public AppKitTest {
public:
    // Sets the frame before adding the view to the content view and returns the same typed
    // pointer, so a caller keeps the NSButton or NSTableView interface of what it placed.
    template <class T>
    std::shared_ptr<T> place(std::shared_ptr<T> view, CGRect frame) {
        view->setFrame(frame);
        window->contentView()->addSubview(view);
        return view;
    }

    // Pixels of the band just around `frame` (window coordinates, y up)
    // that turned to the focus colour between `before` and `after`, per side.
    struct RingCount {
        int top = 0, bottom = 0, left = 0, right = 0;
    };
    // Samples each side along its length, skipping four pixels at each end so corner pixels are
    // never counted. A sample counts once if any of the five pixels across the edge turned blue.
    // For a frame at x 40 that is 100 wide, minX is 40 and maxX is 139, so x runs from 44 to 135:
    // 92 samples, the width less eight that the ring test's thresholds use.
    RingCount ring(const CGContext& before, const CGContext& after, CGRect frame) const {
        // The picture's own space is the window's: y up from the bottom.
        auto turnedBlue = [&](int x, int y) {
            // Sampling at the pixel centre keeps the lookup off the boundary between two pixels.
            const CGPoint at(x + 0.5, y + 0.5);
            const auto a = before.colorAt(at), b = after.colorAt(at);
            // A point with no colour in either picture never counts.
            if (!a || !b) return false;
            // Blue must exceed red by more than a quarter and the pixel must have changed, so blue
            // that was there before focus is ignored.
            return b->blueComponent() - b->redComponent() > 0.25 && *a != *b;
        };
        // Anywhere from two points outside the frame to two inside it.
        auto anyAcross = [&](int fixed, bool horizontal, int along) {
            // d steps from two pixels on one side of the edge line to two on the other; when
            // horizontal, fixed is a row (y) and along is an x.
            for (int d = -2; d <= 2; ++d) {
                if (horizontal ? turnedBlue(along, fixed + d) : turnedBlue(fixed + d, along)) return true;
            }
            return false;
        };
        RingCount count;
        // The max values are the last pixel inside the frame, and with y up the top side is at
        // maxY.
        const int minX = int(frame.minX()), maxX = int(frame.maxX()) - 1;
        const int minY = int(frame.minY()), maxY = int(frame.maxY()) - 1;
        for (int x = minX + 4; x <= maxX - 4; ++x) {
            count.top += anyAcross(maxY, true, x);
            count.bottom += anyAcross(minY, true, x);
        }
        for (int y = minY + 4; y <= maxY - 4; ++y) {
            count.left += anyAcross(minX, false, y);
            count.right += anyAcross(maxX, false, y);
        }
        return count;
    }

    // Each test gets a fresh 300 by 200 window; the ring test replaces it for every case.
    std::shared_ptr<NSWindow> window = makeWindow(300, 200);
};

// An empty data source, so the list draws with no rows.
struct TableSource : NSTableViewDataSource {
    int numberOfRows(NSTableView&) override { return 0; }
};

}  // namespace

TEST_F(KeyboardFocusTest, TabReachesButtonsCheckBoxesAndListsAndShiftTabGoesBack) {
    auto field = place(NSTextField::textFieldWithString(""), CGRect(20, 160, 120, 22));
    auto box = place(NSButton::checkboxWithTitle("Enabled"), CGRect(20, 130, 120, 18));
    auto list = place(std::make_shared<NSTableView>(), CGRect(20, 60, 120, 60));
    auto push = place(NSButton::buttonWithTitle("Done"), CGRect(200, 20, 80, 24));
    window->makeKeyAndOrderFront();
    // Maps the first responder back to the placed control it is or lies inside, so a control that
    // hands focus to an inner view still compares equal. A responder outside all four is returned
    // as it is, and a responder that is not a view comes back null.
    auto focused = [&]() -> NSView* {
        NSView* view = dynamic_cast<NSView*>(window->firstResponder());
        for (NSView* candidate : {static_cast<NSView*>(field.get()), static_cast<NSView*>(box.get()),
                                  static_cast<NSView*>(list.get()), static_cast<NSView*>(push.get())}) {
            if (view && (view == candidate || view->isDescendantOf(candidate))) return candidate;
        }
        return view;
    };
    // Focus starts on the field, so the first Tab must reach the check box and the fourth must
    // wrap back to the field.
    window->makeFirstResponder(field.get());
    const std::vector<NSView*> order = {box.get(), list.get(), push.get(), field.get()};
    for (NSView* expected : order) {
        press(window, NSEventKey::tab);
        EXPECT_EQ(focused(), expected);
    }
    // Starting one past rbegin skips the field, which already has focus, so Shift-Tab must visit
    // the button, the list and the check box in that order.
    for (auto it = order.rbegin() + 1; it != order.rend(); ++it) {
        press(window, NSEventKey::tab, NSEvent::ModifierFlags::shift);
        EXPECT_EQ(focused(), *it);
    }
}

TEST_F(KeyboardFocusTest, SpaceAndReturnPressTheFocusedButton) {
    // Counts action calls; Space and Return on the focused button must each fire it once, for a
    // total of 2.
    int pressed = 0;
    auto push = place(NSButton::buttonWithTitle("Run", {}, [&](NSControl*) { ++pressed; }), CGRect(20, 20, 80, 24));
    auto box = place(NSButton::checkboxWithTitle("Enabled"), CGRect(20, 60, 120, 18));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(window->makeFirstResponder(push.get()));
    press(window, " ");
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(pressed, 2);
    ASSERT_TRUE(window->makeFirstResponder(box.get()));
    // On the focused check box, Return must switch it on and Space must switch it back off.
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(box->state(), NSControl::StateValue::on);
    press(window, " ");
    EXPECT_EQ(box->state(), NSControl::StateValue::off);
}

TEST_F(KeyboardFocusTest, TheFocusedControlShowsARingInBothAppearances) {
    auto source = std::make_shared<TableSource>();
    // Each case builds its view in the window of the fixture passed in; ringWidth narrows the ring
    // check for a check box.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<NSView>(KeyboardFocusTest&)> make;
        // Where the ring goes: 0 for the whole frame, else this much of its
        // left end (a check box's box, 14 wide, and the ring around it).
        CGFloat ringWidth = 0;
    };
    const Case cases[] = {
        {"push button", [](KeyboardFocusTest& t) { return t.place(NSButton::buttonWithTitle("Done"), CGRect(40, 40, 100, 24)); }},
        {"check box",
         [](KeyboardFocusTest& t) { return t.place(NSButton::checkboxWithTitle("Enabled"), CGRect(40, 40, 100, 20)); },
         16},
        {"transparent button over a control",
         [](KeyboardFocusTest& t) {
             auto button = NSButton::buttonWithTitle("");
             button->setTransparent(true);
             return t.place(button, CGRect(40, 40, 100, 24));
         }},
        {"icon-only borderless button",
         [](KeyboardFocusTest& t) {
             auto button = NSButton::buttonWithTitle("");
             button->setBordered(false);
             return t.place(button, CGRect(40, 40, 24, 24));
         }},
        {"list", [&](KeyboardFocusTest& t) {
             auto table = std::make_shared<NSTableView>();
             table->setDataSource(source);
             return t.place(table, CGRect(40, 40, 120, 80));
         }},
    };
    // Every case runs in both appearances, each time in a new window, so no focus or drawing from
    // an earlier case carries over.
    for (const auto& appearance : {lightLook, darkLook}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (appearance == darkLook ? ", dark" : ", light"));
            window = makeWindow(300, 200);
            window->setAppearance(appearance);
            auto view = c.make(*this);
            auto other = place(NSTextField::textFieldWithString(""), CGRect(40, 160, 100, 22));
            window->makeKeyAndOrderFront();
            // The before picture is taken with focus on another field, so the only difference
            // between the pictures is the ring the target draws.
            window->makeFirstResponder(other.get());
            auto before = PNGWindowPresenter::picture(*window);
            ASSERT_TRUE(window->makeFirstResponder(view.get()));
            auto after = PNGWindowPresenter::picture(*window);
            CGRect frame = view->frame();
            // For the check box, the title area, widened by four points each way, must show no
            // ring on its top, bottom or right side; its left side borders the box and is not
            // checked. The frame then shrinks to the 16-point box.
            if (c.ringWidth > 0) {
                // The title beside the box stays as it was.
                const CGRect title(frame.minX() + c.ringWidth, frame.minY(), frame.width() - c.ringWidth,
                                   frame.height());
                const RingCount overTitle = ring(*before, *after, title.insetBy(-4, 0));
                EXPECT_EQ(overTitle.top + overTitle.bottom + overTitle.right, 0);
                frame.size.width = c.ringWidth;
            }
            const RingCount count = ring(*before, *after, frame);
            // Each side must be at least three quarters ringed. A 100 by 24 button samples 92
            // across and 16 down, so it needs 69 and 12; the 16 by 20 check box samples 8 and 12,
            // so it needs 6 and 9.
            const int across = int(frame.width()) - 8, down = int(frame.height()) - 8;
            EXPECT_GE(count.top, across * 3 / 4);
            EXPECT_GE(count.bottom, across * 3 / 4);
            EXPECT_GE(count.left, down * 3 / 4);
            EXPECT_GE(count.right, down * 3 / 4);
            // It goes with the focus.
            window->makeFirstResponder(other.get());
            auto again = PNGWindowPresenter::picture(*window);
            // Compared with the same before picture, every side must be back to zero once focus
            // moves away.
            const RingCount gone = ring(*before, *again, frame);
            EXPECT_EQ(gone.top + gone.bottom + gone.left + gone.right, 0);
        }
    }
}
