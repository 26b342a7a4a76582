/*
 * Exercises pop-up menus: opening with popUp relative to a view, tracking mouse and key events
 * dispatched through NSApplication, closing on an outside press, a choice, Escape, a queued cancel
 * or the loss of the opener's window, and placement inside the visible frames of simulated
 * monitors. MenuTest gives helpers that turn points of the open menu's content into menu-window
 * base coordinates and dispatch events. MenuPlacementTest installs two monitors for the fixture's
 * lifetime. Picker stands in for a custom item view whose focus change waits for the main queue,
 * and Watcher records delegate callbacks in order. The tests expect at most one open menu,
 * reported by NSMenu::openMenu, and that an open menu stays alive until it closes.
 */
#include "AppKitTestSupport.h"
#include "DispatchQueue.h"
#include "NSScreen.h"

namespace {

// A menu item view like a searchable list: a search field that takes the
// keyboard once the view is in the menu's window, and a tracking area that
// counts mouse moves.
class Picker : public NSView {
public:
    // The field is inset 8 pt on each side and is 22 pt tall, so a 200 pt wide picker has a 184 pt
    // field.
    explicit Picker(CGRect frame) : NSView(frame) {
        field = NSTextField::textFieldWithString("");
        field->setFrame(CGRect(8, 8, frame.width() - 16, 22));
        addSubview(field);
    }
    // Flipped, so y grows downward and the field's y of 8 is measured from the top.
    bool isFlipped() const override { return true; }
    void viewDidMoveToWindow() override {
        // Also called when the view leaves a window, with no window; no focus request is queued
        // then.
        if (!window()) return;
        // As the list does: the focus moves on a later turn of the main queue.
        std::weak_ptr<NSView> weak = sharedView();
        DispatchQueue::main().async([weak] {
            // The cast holds because the view behind sharedView is this Picker.
            auto self = std::static_pointer_cast<Picker>(weak.lock());
            if (self && self->window()) self->window()->makeFirstResponder(self->field.get());
        });
    }
    void updateTrackingAreas() override {
        // The old area is removed first so only one area, sized to the current bounds, stays
        // registered.
        if (area) removeTrackingArea(area);
        using Options = NSTrackingArea::Options;
        // activeAlways lets moves arrive even though the menu window is not key; the opener's
        // window stays key while the menu is open.
        area = std::make_shared<NSTrackingArea>(bounds(), Options::mouseMoved | Options::activeAlways, this);
        addTrackingArea(area);
    }
    // Converting from nullptr takes the window base point into this view's own coordinates.
    void mouseMoved(NSEvent& event) override { moves.push_back(convertFrom(event.locationInWindow(), nullptr)); }

    std::shared_ptr<NSTextField> field;
    std::shared_ptr<NSTrackingArea> area;
    std::vector<CGPoint> moves;
};

class Watcher : public NSMenuDelegate {
public:
    void menuNeedsUpdate(NSMenu&) override { events.push_back("needsUpdate"); }
    void menuWillOpen(NSMenu&) override { events.push_back("willOpen"); }
    // "didClose(open)" would mean the delegate heard of the close while the menu still reported
    // tracking; the tests expect plain "didClose".
    void menuDidClose(NSMenu& menu) override { events.push_back(menu.isTracking() ? "didClose(open)" : "didClose"); }
    std::vector<std::string> events;
};

class MenuTest : public AppKitTest {
protected:
    // Turns a raw window pointer into a shared_ptr for the event factories; the result is null for
    // a null pointer or a window no longer owned by a shared_ptr.
    static std::shared_ptr<NSWindow> shared(NSWindow* window) {
        return window ? std::static_pointer_cast<NSWindow>(window->weak_from_this().lock()) : nullptr;
    }
    // A point of the open menu's content (flipped, from its top-left), in
    // the menu window's base coordinates.
    static CGPoint inMenu(const NSMenu& menu, CGPoint point) {
        // Needs an open menu, because trackingWindow is dereferenced.
        return menu.trackingWindow()->contentView()->convertTo(point, nullptr);
    }
    static void send(const std::shared_ptr<NSEvent>& event) { NSApplication::shared().sendEvent(event); }
};

TEST_F(MenuTest, AnItemViewTakesTypingAndMouseMovesAndAClickOutsideClosesWithoutAction) {
    auto window = makeWindow(300, 200);
    auto opener = NSButton::buttonWithTitle("Open");
    opener->setFrame(CGRect(20, 150, 80, 24));
    window->contentView()->addSubview(opener);
    int behindClicks = 0;
    // Counts presses that reach the window under the menu, to show that the press which closes the
    // menu is swallowed.
    auto behind = NSButton::buttonWithTitle("Behind", {}, [&](NSControl*) { ++behindClicks; });
    behind->setFrame(CGRect(200, 10, 80, 24));
    window->contentView()->addSubview(behind);
    window->makeKeyAndOrderFront();

    int actions = 0;
    auto picker = std::make_shared<Picker>(CGRect(0, 0, 200, 80));
    auto watcher = std::make_shared<Watcher>();
    std::weak_ptr<NSMenu> weakMenu;
    {
        auto menu = std::make_shared<NSMenu>();
        menu->setDelegate(watcher);
        auto item = std::make_shared<NSMenuItem>();
        item->setView(picker);
        item->setAction([&](NSMenuItem*) { ++actions; });
        menu->addItem(item);
        // No positioning item; the point is in the opener's coordinates, and the asserts below
        // check that it puts the menu's top-left at the opener's bottom-left.
        ASSERT_TRUE(menu->popUp(nullptr, CGPoint(0, opener->frame().height()), opener.get()));
        weakMenu = menu;
    }
    // Nobody but the open menu holds it now.
    auto menu = weakMenu.lock();
    ASSERT_TRUE(menu);
    // With the last outside reference dropped, the weak pointer must still resolve while the menu
    // tracks.
    menu.reset();
    ASSERT_FALSE(weakMenu.expired());
    // needsUpdate comes before willOpen, and nothing else is reported on opening.
    EXPECT_EQ(watcher->events, (std::vector<std::string>{"needsUpdate", "willOpen"}));

    NSWindow* menuWindow = picker->window();
    ASSERT_NE(menuWindow, nullptr);
    EXPECT_NE(menuWindow, window.get());
    EXPECT_EQ(menuWindow->level(), NSWindow::Level::popUpMenu);
    EXPECT_TRUE(menuWindow->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    // Its top-left corner is at the opener's bottom-left corner.
    const CGRect openerOnScreen = opener->convertTo(opener->bounds(), nullptr);
    // openerOnScreen is in window base coordinates, so adding the window's frame origin gives the
    // screen position the menu's frame is compared with.
    EXPECT_EQ(menuWindow->frame().minX(), window->frame().minX() + openerOnScreen.minX());
    EXPECT_EQ(menuWindow->frame().maxY(), window->frame().minY() + openerOnScreen.minY());
    // The width is the item view's width; the height is its 80 pt plus the padding above and
    // below.
    EXPECT_EQ(menuWindow->frame().size, CGSize(200, 80 + 2 * NSMenu::verticalPadding));

    // The main queue runs while the menu is open: the field takes the keys.
    loop_->runPending();
    // Keys typed to the key window end up in the field inside the menu window.
    type(window, "abc");
    EXPECT_EQ(picker->field->stringValue(), "abc");

    // Points are given in picker coordinates and converted to menu-window base, since events carry
    // window base locations.
    send(NSEvent::mouseMoved(picker->convertTo(CGPoint(50, 40), nullptr), shared(menuWindow)));
    send(NSEvent::mouseMoved(picker->convertTo(CGPoint(60, 50), nullptr), shared(menuWindow)));
    ASSERT_EQ(picker->moves.size(), 2u);
    // The view converts the event back, so the second move yields its original picker point.
    EXPECT_EQ(picker->moves[1], CGPoint(60, 50));

    // A press outside the menu closes it and goes nowhere else.
    click(window, centerInWindow(*behind));
    // Closing drops the menu's hold on itself, so the weak pointer expires.
    EXPECT_TRUE(weakMenu.expired());
    EXPECT_EQ(picker->window(), nullptr);
    EXPECT_FALSE(menuWindow == nullptr);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(behindClicks, 0);
    // The plain "didClose" shows tracking had ended before the delegate was told.
    EXPECT_EQ(watcher->events.back(), "didClose");
    // Afterwards the window has its events back.
    click(window, centerInWindow(*behind));
    EXPECT_EQ(behindClicks, 1);
}

TEST_F(MenuTest, ChoosingAnItemClosesTheMenuFirstThenSendsTheAction) {
    auto window = makeWindow(300, 200);
    window->makeKeyAndOrderFront();
    auto menu = std::make_shared<NSMenu>();
    std::vector<std::string> chosen;
    // " (open)" is added if the menu still tracks when the action runs, so a bare title shows the
    // menu closed first.
    auto record = [&](NSMenuItem* item) {
        chosen.push_back(item->title() + (item->menu()->isTracking() ? " (open)" : ""));
    };
    menu->addItem("First", record, "f");
    menu->addItem(NSMenuItem::separatorItem());
    auto disabled = menu->addItem("Disabled", record, "");
    disabled->setEnabled(false);
    menu->addItem("Last", record, "");
    // (10, 190) is a point of the window's content view.
    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
    auto menuWindow = shared(menu->trackingWindow());
    ASSERT_TRUE(menuWindow);
    // Rows run down from the top padding: First fills pad to pad + row, the separator the next
    // separatorHeight, then Disabled, then Last from pad + 2 row + separator.
    const CGFloat pad = NSMenu::verticalPadding;
    const CGFloat row = NSMenu::itemHeight;
    const CGFloat separator = NSMenu::separatorHeight;

    // Moving over an item highlights it; disabled items and separators do not.
    send(NSEvent::mouseMoved(inMenu(*menu, CGPoint(20, pad + row / 2)), menuWindow));
    EXPECT_EQ(menu->highlightedItem(), menu->item(0));
    // The separator's middle: nothing is highlighted, so moving there also clears First's
    // highlight.
    send(NSEvent::mouseMoved(inMenu(*menu, CGPoint(20, pad + row + separator / 2)), menuWindow));
    EXPECT_EQ(menu->highlightedItem(), nullptr);

    // A click on the disabled item does nothing; the menu stays.
    const CGPoint onDisabled = inMenu(*menu, CGPoint(20, pad + row + separator + row / 2));
    send(NSEvent::mouseDown(onDisabled, menuWindow));
    send(NSEvent::mouseUp(onDisabled, menuWindow));
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(menu->isTracking());

    // The middle of the Last row, the fourth item.
    const CGPoint onLast = inMenu(*menu, CGPoint(20, pad + 2 * row + separator + row / 2));
    send(NSEvent::mouseDown(onLast, menuWindow));
    send(NSEvent::mouseUp(onLast, menuWindow));
    EXPECT_EQ(chosen, std::vector<std::string>{"Last"});
    EXPECT_FALSE(menu->isTracking());
    // The menu window is hidden once a choice closes the menu.
    EXPECT_FALSE(menuWindow->isVisible());
}

// An item's title holding control characters shows them as spaces on its
// one line: the open menu is as wide and drawn to the pixel as with spaces
// in their place, with real fonts; the item keeps its title.
TEST_F(MenuTest, ControlCharactersInATitleShowAsSpaces) {
    // Real Pango font metrics, so widths and rendered glyphs are those of actual fonts.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    auto window = makeWindow(300, 200);
    window->makeKeyAndOrderFront();
    // A tab, a newline and a trailing control character; the second title below has a space at
    // each of those places.
    const std::string odd = "Tea\tfor\ntwo\x01";
    std::vector<std::string> pictures;
    // The first pass renders the odd title and the second the spaced one, as menu-title-0.png and
    // menu-title-1.png.
    for (const std::string& title : {odd, std::string("Tea for two ")}) {
        auto menu = std::make_shared<NSMenu>();
        auto item = menu->addItem(title, [](NSMenuItem*) {}, "");
        ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
        // Only the drawing replaces control characters; the item's title is unchanged.
        EXPECT_EQ(item->title(), title);
        const std::string path = testOutputFolder() + "menu-title-" + std::to_string(pictures.size()) + ".png";
        ASSERT_TRUE(menu->trackingWindow()->renderPNG(path)) << path;
        pictures.push_back(TempDir::read(path));
        // Each menu is closed before the next pass opens another.
        menu->cancelTracking();
    }
    // Byte-equal PNG files mean the same window size and the same pixels.
    EXPECT_EQ(pictures[0], pictures[1]) << "see " << testOutputFolder() << "menu-title-*.png";
}

TEST_F(MenuTest, KeysMoveTheHighlightReturnChoosesAndEscapeCancels) {
    auto window = makeWindow(300, 200);
    window->makeKeyAndOrderFront();
    auto menu = std::make_shared<NSMenu>();
    std::vector<std::string> chosen;
    auto record = [&](NSMenuItem* item) { chosen.push_back(item->title()); };
    menu->addItem("One", record, "");
    // The disabled Two lets the arrow keys show that they pass over it.
    menu->addItem("Two", record, "")->setEnabled(false);
    menu->addItem("Three", record, "");
    auto watcher = std::make_shared<Watcher>();
    menu->setDelegate(watcher);

    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
    // Keys go to the main window yet reach the open menu; Escape closes it and no action runs.
    press(window, NSEventKey::escape);
    EXPECT_FALSE(menu->isTracking());
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(watcher->events.back(), "didClose");

    // A closed menu can be opened again.
    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
    press(window, NSEventKey::downArrow);
    press(window, NSEventKey::downArrow);  // over the disabled item
    // After two presses the highlight is on Three, index 2, passing over the disabled Two.
    EXPECT_EQ(menu->highlightedItem(), menu->item(2));
    // Return chooses the highlighted item and closes the menu.
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(chosen, std::vector<std::string>{"Three"});
    EXPECT_FALSE(menu->isTracking());
}

TEST_F(MenuTest, TheMainQueueRunsWhileOpenAndCanCloseTheMenu) {
    auto window = makeWindow(300, 200);
    window->makeKeyAndOrderFront();
    std::weak_ptr<NSMenu> weakMenu;
    {
        auto menu = std::make_shared<NSMenu>();
        menu->addItem("Item", {}, "");
        ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
        weakMenu = menu;
        // As the drop-down does with a choice: close on a later turn.
        DispatchQueue::main().async([weakMenu] {
            if (auto open = weakMenu.lock()) open->cancelTracking();
        });
    }
    // The block has not run yet, so the menu is still open and alive.
    EXPECT_FALSE(weakMenu.expired());
    // The queue runs while the menu is open; cancelTracking releases the menu.
    loop_->runPending();
    EXPECT_TRUE(weakMenu.expired());
    EXPECT_EQ(NSMenu::openMenu(), nullptr);
}

TEST_F(MenuTest, TheOpenMenuFollowsItsItemViewsSize) {
    auto window = makeWindow(300, 200);
    auto menu = std::make_shared<NSMenu>();
    auto picker = std::make_shared<Picker>(CGRect(0, 0, 120, 60));
    auto item = std::make_shared<NSMenuItem>();
    item->setView(picker);
    menu->addItem(item);
    menu->addItem("Below", {}, "");
    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
    NSWindow* menuWindow = menu->trackingWindow();
    // The top edge is remembered to show that the window grows downward.
    const CGFloat top = menuWindow->frame().maxY();
    picker->setFrameSize(CGSize(250, 100));
    // Width follows the view to 250; height is the view's 100 plus the Below row and the padding
    // above and below.
    EXPECT_EQ(menuWindow->frame().size, CGSize(250, 100 + NSMenu::itemHeight + 2 * NSMenu::verticalPadding));
    EXPECT_EQ(menuWindow->frame().maxY(), top);
    menu->cancelTracking();
}

TEST_F(MenuTest, AMenuClosesWithTheWindowOrViewItOpenedFrom) {
    struct Case {
        const char* what;
        std::function<void(std::shared_ptr<NSWindow>&, NSButton&)> go;
    };
    // go takes the loop's window pointer by reference, so "the window released" drops the test's
    // only reference.
    const Case cases[] = {
        {"performClose", [](auto& window, NSButton&) { window->performClose(); }},
        {"orderOut", [](auto& window, NSButton&) { window->orderOut(); }},
        {"the window released", [](auto& window, NSButton&) { window.reset(); }},
        {"the opener removed", [](auto&, NSButton& opener) { opener.removeFromSuperview(); }},
        {"the window's content replaced", [](auto& window, NSButton&) { window->setContentView(nullptr); }},
    };
    // A second window whose button shows that events flow normally once the menu has closed.
    auto other = makeWindow(200, 100);
    int otherClicks = 0;
    auto button = NSButton::buttonWithTitle("Other", {}, [&](NSControl*) { ++otherClicks; });
    button->setFrame(CGRect(10, 10, 80, 24));
    other->contentView()->addSubview(button);
    other->orderFront();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = makeWindow(300, 200);
        auto opener = NSButton::buttonWithTitle("Open");
        opener->setFrame(CGRect(20, 150, 80, 24));
        window->contentView()->addSubview(opener);
        window->makeKeyAndOrderFront();
        auto menu = std::make_shared<NSMenu>();
        menu->addItem("Item", {}, "");
        ASSERT_TRUE(menu->popUp(nullptr, CGPoint(0, opener->frame().height()), opener.get()));
        // Held as a shared_ptr so the menu window can still be queried after its opener's window
        // is gone.
        auto menuWindow = shared(menu->trackingWindow());

        c.go(window, *opener);
        EXPECT_FALSE(menu->isTracking());
        EXPECT_EQ(NSMenu::openMenu(), nullptr);
        EXPECT_FALSE(menuWindow->isVisible());
        const int before = otherClicks;
        click(other, *button);
        EXPECT_EQ(otherClicks, before + 1) << "the next click reaches the other window";
    }
}

TEST_F(MenuTest, OpeningAMenuClosesTheOneThatIsOpen) {
    auto window = makeWindow(300, 200);
    auto first = std::make_shared<NSMenu>();
    first->addItem("A", {}, "");
    auto second = std::make_shared<NSMenu>();
    second->addItem("B", {}, "");
    ASSERT_TRUE(first->popUp(nullptr, CGPoint(), window->contentView().get()));
    // Opening a second menu while one is open closes the first, and popUp still succeeds.
    ASSERT_TRUE(second->popUp(nullptr, CGPoint(), window->contentView().get()));
    EXPECT_FALSE(first->isTracking());
    EXPECT_TRUE(second->isTracking());
    EXPECT_EQ(NSMenu::openMenu(), second);
}

TEST_F(MenuTest, AContextMenuTellsItsViewBeforeAndAfter) {
    struct Target : NSView {
        using NSView::NSView;
        // Records the x of the event that opened the menu.
        void willOpenMenu(NSMenu&, NSEvent& event) override {
            calls.push_back("will " + std::to_string(int(event.locationInWindow().x)));
        }
        void didCloseMenu(NSMenu&, NSEvent* event) override {
            // The event may be null, shown as -1; the expected "did 42" means the close reports
            // the opening event, not the closing press at (5, 5).
            calls.push_back("did " + std::to_string(event ? int(event->locationInWindow().x) : -1));
        }
        std::vector<std::string> calls;
    };
    auto window = makeWindow(300, 200);
    auto view = std::make_shared<Target>(CGRect(0, 0, 300, 200));
    window->contentView()->addSubview(view);
    auto menu = std::make_shared<NSMenu>();
    menu->addItem("Item", {}, "");
    view->setMenu(menu);
    // A right press on a view that has a menu opens that menu as a context menu.
    send(NSEvent::mouseEvent(NSEvent::EventType::rightMouseDown, CGPoint(42, 42), {}, std::nullopt, window));
    EXPECT_TRUE(menu->isTracking());
    EXPECT_EQ(view->calls, std::vector<std::string>{"will 42"});
    click(window, CGPoint(5, 5));
    EXPECT_EQ(view->calls, (std::vector<std::string>{"will 42", "did 42"}));
}

TEST_F(MenuTest, ItemsKeepTheirOrderAndFindByTagAndTitle) {
    auto menu = std::make_shared<NSMenu>("Title");
    auto a = menu->addItem("A", {}, "");
    a->setTag(7);
    auto b = std::make_shared<NSMenuItem>("B");
    // Inserting at 0 puts B before A.
    menu->insertItem(b, 0);
    // An index past the end appends: the separator lands at index 2 of 3.
    menu->insertItem(NSMenuItem::separatorItem(), 99);
    EXPECT_EQ(menu->numberOfItems(), 3);
    EXPECT_EQ(menu->item(0), b.get());
    EXPECT_EQ(menu->itemWithTag(7), a.get());
    EXPECT_EQ(menu->indexOfItemWithTitle("A"), 1);
    EXPECT_TRUE(menu->item(2)->isSeparatorItem());
    // An index out of range gives null.
    EXPECT_EQ(menu->item(3), nullptr);
    // An item moves between menus.
    auto other = std::make_shared<NSMenu>();
    // Adding an item to another menu takes it out of its old one, so the count drops from 3 to 2.
    other->addItem(a);
    EXPECT_EQ(menu->numberOfItems(), 2);
    EXPECT_EQ(a->menu(), other.get());
    // Removing items clears their menu back-pointer.
    menu->removeAllItems();
    EXPECT_EQ(b->menu(), nullptr);
    // A target that is gone takes its action with it.
    int calls = 0;
    auto target = std::make_shared<int>(0);
    // The target is held weakly: once it is released, sendAction returns false and the action does
    // not run.
    a->setTarget(target);
    a->setAction([&](NSMenuItem*) { ++calls; });
    EXPECT_TRUE(a->sendAction());
    target.reset();
    EXPECT_FALSE(a->sendAction());
    EXPECT_EQ(calls, 1);
}

TEST_F(MenuTest, PopUpButtonShowsTheSelectionAndChoosingSendsItsAction) {
    auto window = makeWindow(300, 200);
    auto popup = std::make_shared<NSPopUpButton>(CGRect(20, 150, 150, 22));
    window->contentView()->addSubview(popup);
    window->makeKeyAndOrderFront();
    std::vector<int> actions;
    popup->setAction([&](NSControl* sender) { actions.push_back(static_cast<NSPopUpButton*>(sender)->indexOfSelectedItem()); });
    // An empty button selects nothing, reported as -1.
    EXPECT_EQ(popup->indexOfSelectedItem(), -1);
    // The first added item is selected and its state is on.
    popup->addItems({"One", "Two", "Three"});
    EXPECT_EQ(popup->indexOfSelectedItem(), 0);
    EXPECT_EQ(popup->title(), "One");
    EXPECT_EQ(popup->itemArray().front()->state(), NSControl::StateValue::on);

    // The selection decides where the menu opens over the button.
    popup->selectItem(1);
    click(window, *popup);
    auto menu = popup->menu();
    ASSERT_TRUE(menu->isTracking());
    // The menu's top is padding plus one row above the button's top, so One sits above and the
    // selected Two lines up with the button.
    auto menuWindow = shared(menu->trackingWindow());
    // The selected item lies over the button.
    EXPECT_EQ(menuWindow->frame().maxY(),
              window->frame().minY() + windowFrame(*popup).maxY() + NSMenu::verticalPadding + NSMenu::itemHeight);
    EXPECT_GE(menuWindow->frame().width(), 150);
    // 2.5 rows below the padding is the middle of the third row, Three.
    const CGPoint onThree = inMenu(*menu, CGPoint(20, NSMenu::verticalPadding + 2.5 * NSMenu::itemHeight));
    send(NSEvent::mouseDown(onThree, menuWindow));
    send(NSEvent::mouseUp(onThree, menuWindow));
    // The action runs after the selection changes, so it sees index 2.
    EXPECT_EQ(actions, std::vector<int>{2});
    EXPECT_EQ(popup->titleOfSelectedItem(), "Three");
    EXPECT_EQ(popup->title(), "Three");

    // Adding a title that is there moves it to the end.
    popup->addItem("One");
    EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"Two", "Three", "One"}));
    // An unknown title selects nothing and returns false.
    EXPECT_FALSE(popup->selectItemWithTitle("Four"));
    EXPECT_TRUE(popup->selectItemWithTitle("One"));
    EXPECT_EQ(popup->indexOfSelectedItem(), 2);
    // Removing all items clears the selection and the title.
    popup->removeAllItems();
    EXPECT_EQ(popup->indexOfSelectedItem(), -1);
    EXPECT_EQ(popup->title(), "");
    // A disabled button does not open.
    popup->addItem("Only");
    popup->setEnabled(false);
    click(window, *popup);
    EXPECT_FALSE(popup->menu()->isTracking());
}

// Two monitors side by side; the left one has a 30 pt panel at its bottom.
class MenuPlacementTest : public MenuTest {
protected:
    MenuPlacementTest() {
        // Left is 1280 x 1024 with a visible frame from y = 30 up to 1024, 994 pt tall; Right,
        // 1024 x 768, starts at x = 1280.
        screens->setScreenList({NSScreen("Left", CGRect(0, 0, 1280, 1024), CGRect(0, 30, 1280, 994), 1),
                                NSScreen("Right", CGRect(1280, 0, 1024, 768), std::nullopt, 2)});
    }
    // A borderless window at `origin` with a 100 x 24 opener at (20, 10).
    void showOpenerAt(CGPoint origin) {
        // Borderless, so the opener's screen rect is just the origin plus (20, 10).
        window = std::make_shared<NSWindow>(CGRect(origin.x, origin.y, 300, 200), NSWindow::StyleMask::borderless);
        opener = NSButton::buttonWithTitle("Open");
        opener->setFrame(CGRect(20, 10, 100, 24));
        window->contentView()->addSubview(opener);
        window->makeKeyAndOrderFront();
    }
    static std::shared_ptr<NSMenu> menuWith(int items) {
        auto menu = std::make_shared<NSMenu>();
        // A 200 pt minimum width makes every menu here 200 wide whatever its titles.
        menu->setMinimumWidth(200);
        for (int i = 0; i < items; ++i) menu->addItem("Item " + std::to_string(i), {}, "");
        return menu;
    }
    // Opens `menu` below the opener, as a drop-down does.
    void openBelow(NSMenu& menu) { ASSERT_TRUE(menu.popUp(nullptr, CGPoint(0, opener->frame().height()), opener.get())); }

    std::shared_ptr<SimulatedScreens> screens = std::make_shared<SimulatedScreens>();
    // Declared after screens so that screens is built first; the backend is installed for the
    // fixture's lifetime.
    ScopedScreensBackend scope{screens};
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSButton> opener;
};

TEST_F(MenuPlacementTest, AMenuOpensInsideTheVisibleFrameOfTheOpenersMonitor) {
    // The opener spans (x + 20 ... x + 120, y + 10 ... y + 34) on the screen.
    struct Case {
        const char* what;
        CGPoint window;
        int items;
        CGRect expected;
    };
    // Five items make 120 pt. With the window at (100, 600) the opener spans y 610 to 634, so
    // below gives 490; at (100, 40) below would reach -70, so the menu goes above from 74; at
    // (100, 130) below would reach 20, under the panel, so above from 164; at x 1200 the menu
    // would cross 1280 and moves to 1280 - 200 = 1080; at x 2120 it meets the right edge at 2304 -
    // 200 = 2104; forty items, 890 pt, fit neither the 380 below nor the 590 above, so the menu
    // sits at 30, over the opener.
    const Case cases[] = {
        {"room below: below the opener", {100, 600}, 5, {120, 490, 200, 120}},
        {"at the bottom: above the opener", {100, 40}, 5, {120, 74, 200, 120}},
        {"the panel is no room", {100, 130}, 5, {120, 164, 200, 120}},
        {"at the right edge: moved left", {1200, 600}, 5, {1080, 490, 200, 120}},
        {"on the second monitor, at its bottom", {1300, 20}, 5, {1320, 54, 200, 120}},
        {"at the second monitor's right edge", {2120, 600}, 5, {2104, 490, 200, 120}},
        {"no room on either side: over the opener", {100, 400}, 40, {120, 30, 200, 890}},
        {"taller than the monitor: cut to it", {100, 600}, 60, {120, 30, 200, 994}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showOpenerAt(c.window);
        auto menu = menuWith(c.items);
        openBelow(*menu);
        ASSERT_NE(menu->trackingWindow(), nullptr);
        EXPECT_EQ(menu->trackingWindow()->frame(), c.expected);
        menu->cancelTracking();
        // Hides this case's window before the next case opens another.
        window->orderOut();
    }
}

TEST_F(MenuPlacementTest, AMenuThatGrowsWhileOpenIsPlacedAgain) {
    // As the drop-down list does: it takes its size once it is in the menu.
    showOpenerAt(CGPoint(100, 300));
    auto menu = std::make_shared<NSMenu>();
    auto list = std::make_shared<Picker>(CGRect(0, 0, 200, 80));
    auto item = std::make_shared<NSMenuItem>();
    item->setView(list);
    menu->addItem(item);
    openBelow(*menu);
    // The opener spans y 310 to 334; 80 + 2 × padding = 90 fits below, from 220 to 310.
    EXPECT_EQ(menu->trackingWindow()->frame(), CGRect(120, 220, 200, 90));
    list->setFrameSize(CGSize(200, 500));
    // 510 pt no longer fits the 280 below, so the menu goes above: 334 + 510 = 844.
    EXPECT_EQ(menu->trackingWindow()->frame(), CGRect(120, 334, 200, 510)) << "above the opener";
    list->setFrameSize(CGSize(200, 1200));
    // 1210 pt is more than the 994 pt visible frame, so the window is cut to it.
    EXPECT_EQ(menu->trackingWindow()->frame(), CGRect(120, 30, 200, 994)) << "cut to the visible frame";
    // Without an autoresizing mask the list is not shrunk to fit.
    EXPECT_EQ(list->frame().height(), 1200) << "a list of a fixed height keeps it";
    menu->cancelTracking();
}

TEST_F(MenuPlacementTest, AListThatCanShrinkIsCutToTheVisibleFrame) {
    showOpenerAt(CGPoint(100, 600));
    auto menu = std::make_shared<NSMenu>();
    auto list = std::make_shared<Picker>(CGRect(0, 0, 200, 1500));
    // The height mask lets the list shrink to whatever room is left.
    list->setAutoresizingMask(NSView::AutoresizingMask::height);
    auto item = std::make_shared<NSMenuItem>();
    item->setView(list);
    menu->addItem(item);
    menu->addItem("Below", {}, "");
    openBelow(*menu);
    // 1500 pt plus a row is more than the visible frame, so the window takes all 994 pt.
    EXPECT_EQ(menu->trackingWindow()->frame(), CGRect(120, 30, 200, 994));
    EXPECT_EQ(list->frame().height(), 994 - NSMenu::itemHeight - 2 * NSMenu::verticalPadding)
        << "the list takes what is left, and scrolls";
    menu->cancelTracking();
}

TEST_F(MenuPlacementTest, APopUpButtonsMenuIsMovedOntoTheScreen) {
    showOpenerAt(CGPoint(100, 40));
    // On the screen the button spans x 250 to 370 and y 50 to 72.
    auto popup = std::make_shared<NSPopUpButton>(CGRect(150, 10, 120, 22));
    window->contentView()->addSubview(popup);
    popup->addItems({"One", "Two", "Three", "Four", "Five", "Six"});
    popup->selectItem(0);
    click(window, *popup);
    auto menu = popup->menu();
    ASSERT_TRUE(menu->isTracking());
    // Its first item would lie over the button, the rest below the screen.
    EXPECT_EQ(menu->trackingWindow()->frame().minY(), 30);
    // The menu stays at the button's left edge.
    EXPECT_EQ(menu->trackingWindow()->frame().minX(), 250);
    menu->cancelTracking();
}

TEST_F(MenuTest, WithoutScreensAMenuOpensWhereAsked) {
    auto window = makeWindow(300, 200);
    auto menu = std::make_shared<NSMenu>();
    menu->addItem("Item", {}, "");
    // No screens are installed, so nothing moves the menu from the point asked for.
    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 5), window->contentView().get()));
    const CGRect content = window->contentRectForFrameRect(window->frame());
    // The top lands 5 pt above the content rect's bottom, the requested y.
    EXPECT_EQ(menu->trackingWindow()->frame().maxY(), content.minY() + 5);
    menu->cancelTracking();
}

}  // namespace
