/*
 * These tests check that a change to views marks only the affected part of the window as needing
 * display. They also check that a partial update of an earlier picture ends with the same pixels
 * as a fresh whole drawing. PNGWindowPresenter takes pictures and applies updates, and the
 * recorded text draws show what an update drew again. Two local presenters stand in for live
 * displays. One shows that a PNG snapshot leaves pending changes to the presenter showing the
 * window. The other draws only when told a window needs display, and shows that every kind of
 * change sends that notice.
 */
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>

#include "AppKitTestSupport.h"

// A change to one view draws that view's part of the window again, not the
// whole window: the window collects what changed, and the presenter draws
// only that into its last picture.

namespace {

// Whether two pictures hold the same pixels.
bool samePixels(const CGContext& a, const CGContext& b) {
    cairo_surface_t* sa = a.surface();
    cairo_surface_t* sb = b.surface();
    // Drawing still pending on a surface must be flushed before its bytes are read.
    cairo_surface_flush(sa);
    cairo_surface_flush(sb);
    const int height = cairo_image_surface_get_height(sa);
    const int stride = cairo_image_surface_get_stride(sa);
    // Differing heights or strides mean the buffers cannot be compared byte for byte, so the
    // pictures count as different.
    if (height != cairo_image_surface_get_height(sb) || stride != cairo_image_surface_get_stride(sb)) return false;
    // Whole rows are compared, padding bytes included, so both pictures must start from the same
    // byte contents.
    return std::memcmp(cairo_image_surface_get_data(sa), cairo_image_surface_get_data(sb),
                       std::size_t(height) * std::size_t(stride)) == 0;
}

// Lists the texts drawn while recording was on, in drawing order; all other record kinds are
// skipped.
std::vector<std::string> drawnTexts(const CGContext& context) {
    std::vector<std::string> texts;
    for (const auto& record : context.records())
        if (record.kind == CGDrawingRecord::Kind::text) texts.push_back(record.text);
    return texts;
}

class PartialRedrawTest : public AppKitTest {};

}  // namespace

TEST_F(PartialRedrawTest, AChangedLabelIsAllThatIsDrawnAgain) {
    auto window = makeWindow(300, 200);
    std::vector<std::shared_ptr<NSTextField>> labels;
    // Labels sit 30 points apart, from y 170 for row 0 down to y 20 for row 5.
    for (int i = 0; i < 6; ++i) {
        auto label = NSTextField::labelWithString("row " + std::to_string(i));
        label->setFrame(CGRect(20, 170 - 30 * i, 200, 20));
        window->contentView()->addSubview(label);
        labels.push_back(label);
    }
    window->makeKeyAndOrderFront();
    auto picture = PNGWindowPresenter::picture(*window);
    // Taking a whole picture clears the window's pending rectangle.
    EXPECT_EQ(window->rectNeedingDisplay(), std::nullopt) << "drawn: nothing left to draw";

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> drawn;
    };
    // The cases run in order on the same window, so each depends on the ones before it. The second
    // case repeats the first case's text and the fourth repeats the third's red, so neither draws
    // anything. Row 5 moves from x 20 to x 120 at the same height, and only its text is drawn
    // again.
    const std::vector<Case> cases = {
        {"a new text", [&] { labels[2]->setStringValue("row two"); }, {"row two"}},
        {"the same text again", [&] { labels[2]->setStringValue("row two"); }, {}},
        {"the same letters in red",
         [&] {
             labels[1]->setAttributedStringValue(
                 NSAttributedString("row 1", NSAttributes{{NSAttributedStringKey::foregroundColor, NSColor::red()}}));
         },
         {"row 1"}},
        {"the same letters in red again",
         [&] {
             labels[1]->setAttributedStringValue(
                 NSAttributedString("row 1", NSAttributes{{NSAttributedStringKey::foregroundColor, NSColor::red()}}));
         },
         {}},
        {"hidden", [&] { labels[4]->setHidden(true); }, {}},
        {"moved", [&] { labels[5]->setFrameOrigin(CGPoint(120, 20)); }, {"row 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const auto changed = window->rectNeedingDisplay();
        if (!c.drawn.empty()) {
            ASSERT_TRUE(changed);
            // The limit is 18000 square points, a 60-point band across the 300-wide window,
            // against 60000 for the whole window.
            EXPECT_LE(changed->width() * changed->height(), 300.0 * 60) << "one or two rows' room, not the window";
        }
        // Records are cleared after recording is switched on, so only what this update draws is
        // checked.
        picture->setRecording(true);
        picture->clearRecords();
        PNGWindowPresenter::update(*window, *picture);
        EXPECT_EQ(drawnTexts(*picture), c.drawn);
        picture->setRecording(false);
        // The update consumes the pending rectangle.
        EXPECT_EQ(window->rectNeedingDisplay(), std::nullopt);
        // The partial update must match a fresh whole drawing of the same window state.
        auto whole = PNGWindowPresenter::picture(*window);
        EXPECT_TRUE(samePixels(*picture, *whole)) << "the update shows what a whole drawing shows";
    }
}

// What a change covers beyond the changed view's own bounds is drawn again
// too: the update shows what a whole drawing shows.
TEST_F(PartialRedrawTest, WhatAViewCoversBeyondItsBoundsIsDrawnAgain) {
    struct Views {
        std::shared_ptr<NSWindow> window;
        std::shared_ptr<NSView> box;           // does not clip
        std::shared_ptr<NSTextField> hanging;  // reaches out of the box
        std::shared_ptr<NSView> card;          // casts a shadow
    };
    struct Case {
        const char* what;
        std::function<void(Views&)> change;
    };
    const std::vector<Case> cases = {
        {"a label reaching out of its box changes", [](Views& v) { v.hanging->setStringValue("WWWWWWWWWWWWWWWWWWWW"); }},
        {"its box is hidden", [](Views& v) { v.box->setHidden(true); }},
        {"its box moves", [](Views& v) { v.box->setFrameOrigin(CGPoint(10, 60)); }},
        {"its box is removed", [](Views& v) { v.box->removeFromSuperview(); }},
        {"a shadowed view moves", [](Views& v) { v.card->setFrameOrigin(CGPoint(200, 150)); }},
        {"a shadowed view is hidden", [](Views& v) { v.card->setHidden(true); }},
        {"the content view is replaced",
         [](Views& v) {
             auto other = std::make_shared<NSView>();
             other->addSubview(NSTextField::labelWithString("another content"));
             // Replacing the content view must clear everything the old content view drew.
             v.window->setContentView(other);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a new window and views, so no case sees another's change.
        Views v;
        v.window = makeWindow(300, 200);
        v.box = std::make_shared<NSView>();
        v.box->setFrame(CGRect(20, 20, 60, 30));
        v.hanging = NSTextField::labelWithString("MMMMMMMMMMMMMMMMMMMM");
        v.hanging->setFrame(CGRect(10, 5, 160, 20));
        v.box->addSubview(v.hanging);
        v.window->contentView()->addSubview(v.box);
        v.card = std::make_shared<NSView>();
        v.card->setFrame(CGRect(200, 100, 60, 30));
        v.card->setWantsLayer(true);
        v.card->layer()->setBackgroundColor(NSColor::white().cgColor());
        v.card->layer()->setShadowOpacity(1);
        v.card->layer()->setShadowRadius(8);
        v.card->layer()->setShadowOffset(CGSize(0, -10));
        v.window->contentView()->addSubview(v.card);
        v.window->makeKeyAndOrderFront();
        auto picture = PNGWindowPresenter::picture(*v.window);

        c.change(v);
        PNGWindowPresenter::update(*v.window, *picture);
        auto whole = PNGWindowPresenter::picture(*v.window);
        EXPECT_TRUE(samePixels(*picture, *whole)) << "nothing stale is left";
    }
}

namespace {

// Stands for a presenter that shows windows elsewhere (a live display).
class ElsewherePresenter : public NSWindowPresenter {
public:
    // Keeps no picture of its own, so only snapshots draw the window.
    void windowDidOrderFront(NSWindow&) override {}
    void windowDidOrderOut(NSWindow&) override {}
    std::string label() const override { return "windows: elsewhere"; }
};

}  // namespace

// A picture taken aside (a snapshot file) while another presenter shows the
// window leaves that presenter the changes it has still to draw.
TEST_F(PartialRedrawTest, ASnapshotLeavesTheChangesToTheShowingPresenter) {
    ScopedWindowPresenter scope(std::make_shared<ElsewherePresenter>());
    auto window = makeWindow(300, 200);
    auto label = NSTextField::labelWithString("before");
    label->setFrame(CGRect(20, 20, 200, 20));
    window->contentView()->addSubview(label);
    window->makeKeyAndOrderFront();
    // This context stands for the display's picture, at scale 1.
    auto shown = std::make_unique<CGContext>(NSWindowPresenter::presentedSize(*window), 1, false);
    NSWindowPresenter::render(*window, *shown);
    // Rendering the whole window into it clears what is pending.
    ASSERT_EQ(window->rectNeedingDisplay(), std::nullopt);

    label->setStringValue("after");
    TempDir folder;
    // The snapshot draws the new text but must leave the pending rectangle alone.
    ASSERT_TRUE(window->renderPNG(folder.path() + "/window.png"));
    const auto changed = window->rectNeedingDisplay();
    ASSERT_TRUE(changed) << "the snapshot drew the change, the display has not yet";
    // The pending rectangle must contain the label's frame in window coordinates.
    EXPECT_TRUE(changed->contains(windowFrame(*label)));
    // renderChanges draws the pending part into the display's picture and clears it.
    NSWindowPresenter::renderChanges(*window, *shown);
    EXPECT_EQ(window->rectNeedingDisplay(), std::nullopt);
}

namespace {

// Shows windows the way a live display does: it hears that a window needs
// display and draws its changes on a later turn.
class TurnPresenter : public NSWindowPresenter {
public:
    // Ordering a window front takes a whole picture of it. Later changes reach that picture only
    // through turn().
    void windowDidOrderFront(NSWindow& window) override { shown[&window] = picture(window); }
    void windowDidOrderOut(NSWindow& window) override { shown.erase(&window); }
    // Only notes the window; drawing waits for the next turn.
    void windowNeedsDisplay(NSWindow& window) override { waiting.insert(&window); }
    std::string label() const override { return "windows: by turns"; }

    // The next turn: every window that asked is drawn.
    void turn() {
        // The set is emptied before drawing, so a window that asks again during this turn waits
        // for the next one.
        auto windows = std::exchange(waiting, {});
        for (NSWindow* window : windows) {
            auto& picture = shown[window];
            // A window that asked without being ordered front first gets a whole picture, which
            // already shows its changes.
            if (!picture) picture = TurnPresenter::picture(*window);
            renderChanges(*window, *picture);
        }
    }
    static std::unique_ptr<CGContext> picture(NSWindow& window) {
        auto context = std::make_unique<CGContext>(presentedSize(window), 1, false);
        render(window, *context);
        return context;
    }

    std::map<NSWindow*, std::unique_ptr<CGContext>> shown;
    std::set<NSWindow*> waiting;
};

}  // namespace

// Whatever a change is, and whatever came before it, the display hears of
// it and its next drawing shows what a whole drawing shows.
TEST_F(PartialRedrawTest, EveryChangeReachesADisplayThatDrawsByTurns) {
    // The fixture's windows go to this presenter, so changes can only reach it through
    // windowNeedsDisplay.
    auto presenter = std::make_shared<TurnPresenter>();
    ScopedWindowPresenter scope(presenter);
    auto window = makeWindow(300, 200);
    auto other = makeWindow(300, 200);
    auto label = NSTextField::labelWithString("before");
    label->setFrame(CGRect(20, 150, 200, 20));
    window->contentView()->addSubview(label);
    auto button = NSButton::buttonWithTitle("Button");
    button->setFrame(CGRect(20, 20, 100, 30));
    window->contentView()->addSubview(button);
    // The other window is ordered front first, so the window ordered front last is key and its
    // first-responder button shows a focus ring.
    other->makeKeyAndOrderFront();
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(button.get());
    // The first turn draws whatever the setup left pending.
    presenter->turn();

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in order: the layout case moves nothing, and the two key changes remove the
    // button's focus ring and then bring it back.
    const std::vector<Case> cases = {
        {"a layout that moves nothing", [&] { window->contentView()->setNeedsLayout(true); }},
        {"a new text after it", [&] { label->setStringValue("after"); }},
        {"another window takes the keys (the focus ring goes)", [&] { other->makeKey(); }},
        {"the keys come back (the focus ring shows)", [&] { window->makeKey(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        presenter->turn();
        EXPECT_EQ(window->rectNeedingDisplay(), std::nullopt) << "a change is left undrawn";
        auto whole = PNGWindowPresenter::picture(*window);
        // shown has a picture for window because ordering it front stored one.
        EXPECT_TRUE(samePixels(*presenter->shown[window.get()], *whole)) << "the display shows a stale picture";
    }
}
