/*
 * Live tests for pop-up menus and drop-down lists on a real X server. Each test shows windows
 * through the fixture, then checks them from outside with raw xcb queries on the test's own client
 * connection: position on screen, override-redirect, and which pop-up menu windows are viewable.
 * `showDropDown` must run before `openList`, because `openList` clicks and polls the `dropDown`
 * field that `showDropDown` replaces. SetUp installs a screens backend built from the live
 * connection, but only when that connection exists.
 */
#include <xcb/xcb.h>

#include "DropdownView.h"
#include "FormDropDown.h"
#include "LiveWindowSupport.h"
#include "NSScreen.h"
#include "TempDir.h"

namespace {

class LiveMenuTest : public LiveWindowTest {
protected:
    void SetUp() override {
        LiveWindowTest::SetUp();
        // Only when the base fixture opened a connection; the `screens` member keeps the scoped
        // backend installed for the rest of the test.
        if (connection) screens = std::make_unique<ScopedScreensBackend>(Screens::makeSystemBackend(connection));
    }
    xcb_point_t topLeftOnScreen(xcb_window_t id) {
        xcb_connection_t* c = client->get();
        // Translating the window's own (0,0) into root coordinates gives its absolute top-left,
        // whatever its parent. A failed request leaves {-1, -1}.
        auto* reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, client->root(), 0, 0), nullptr);
        xcb_point_t point{-1, -1};
        if (reply) point = {reply->dst_x, reply->dst_y};
        // xcb replies are malloc'd and owned by the caller. `free(nullptr)` does nothing, so the
        // failure path needs no branch.
        std::free(reply);
        return point;
    }
    bool overrideRedirect(xcb_window_t id) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
        // A missing reply counts as not override-redirect.
        const bool result = reply && reply->override_redirect;
        std::free(reply);
        return result;
    }
    // The X window's area on the screen (X coordinates, y down).
    CGRect geometry(xcb_window_t id) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        // A window that is gone gives `CGRect::null`. GetGeometry's x and y are relative to the
        // parent, so only its width and height are used; the position comes from
        // `topLeftOnScreen`.
        if (!reply) return CGRect::null;
        const xcb_point_t top = topLeftOnScreen(id);
        const CGRect area(top.x, top.y, reply->width, reply->height);
        std::free(reply);
        return area;
    }
    // Pop-up menu windows the server shows now, of any client.
    std::vector<xcb_window_t> shownPopUps() {
        xcb_connection_t* c = client->get();
        const xcb_atom_t type = client->atom("_NET_WM_WINDOW_TYPE");
        const xcb_atom_t popUp = client->atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
        std::vector<xcb_window_t> found;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, client->root()), nullptr);
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // Only direct children of the root are examined. Each one costs two round trips: its
        // attributes first, then its type property for the viewable ones.
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable) continue;
            auto* property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], type, XCB_ATOM_ATOM, 0, 1), nullptr);
            // Requiring at least 4 bytes guards the dereference when the property is absent or
            // empty.
            if (property && xcb_get_property_value_length(property) >= 4 &&
                *static_cast<const xcb_atom_t*>(xcb_get_property_value(property)) == popUp) {
                found.push_back(children[i]);
            }
            std::free(property);
        }
        std::free(tree);
        return found;
    }

    // A window with a drop-down of `entries` entries at the top-left of its
    // content, shown.
    std::shared_ptr<NSWindow> showDropDown(CGRect contentRect, int entries) {
        auto window = std::make_shared<NSWindow>(contentRect);
        window->setTitle("Drop-down");
        // Each call replaces the member, so `openList` and the test bodies always use the most
        // recently shown drop-down.
        dropDown = FormBase::make<FormDropDown>();
        // The long names make the list wider than the 240-point control. Each value is its index
        // as text.
        for (int i = 0; i < entries; ++i) dropDown->add(FormItem("An entry with a long name, number " + std::to_string(i), std::to_string(i)));
        dropDown->setSelectedIndex(0);
        auto view = dropDown->view();
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        auto content = window->contentView();
        content->addSubview(view);
        NSLayoutConstraint::activate({view->leftAnchor().constraintEqualTo(content->leftAnchor(), 20),
                                      view->topAnchor().constraintEqualTo(content->topAnchor(), 20),
                                      view->widthAnchor().constraintEqualToConstant(240)});
        // Lays out before showing, so the control has its frame when the window is first drawn and
        // clicked.
        window->layoutIfNeeded();
        window->makeKeyAndOrderFront();
        return window;
    }
    // The user clicks the drop-down; the list's X window once it has taken
    // its size.
    xcb_window_t openList() {
        clickView(*dropDown->overlayButton());
        std::shared_ptr<DropdownView> list;
        // The condition asks for `openList` again on every poll, because the list may not exist
        // yet right after the click.
        const bool shown = waitFor([&] {
            list = dropDown->openList();
            // The list counts as shown only once it is fully opaque and presented as an X window.
            return list && list->window() && list->window()->alphaValue() == 1 &&
                   presenter->xWindow(*list->window()) != XCB_WINDOW_NONE;
        });
        // A timeout gives `XCB_WINDOW_NONE`, which the callers assert against.
        if (!shown) return XCB_WINDOW_NONE;
        return presenter->xWindow(*list->window());
    }

    std::shared_ptr<FormDropDown> dropDown;
    std::unique_ptr<ScopedScreensBackend> screens;
};

TEST_F(LiveMenuTest, APopUpMenuShowsAtItsPlaceAndClosesWithoutActionOnAClickElsewhere) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 500, 300, 140));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window));
    std::vector<std::string> chosen;
    auto menu = std::make_shared<NSMenu>();
    menu->addItem("One", [&](NSMenuItem* item) { chosen.push_back(item->title()); }, "");
    menu->addItem("Two", [&](NSMenuItem* item) { chosen.push_back(item->title()); }, "");

    // `at` is in the content view's coordinates. `onScreen` converts it so it can be compared with
    // the X position.
    const CGPoint at(20, 100);
    ASSERT_TRUE(menu->popUp(nullptr, at, window->contentView().get()));
    NSWindow* menuWindow = menu->trackingWindow();
    ASSERT_NE(menuWindow, nullptr);
    ASSERT_TRUE(waitUntilShown(*menuWindow)) << differingPixels(*menuWindow) << " pixels differ";
    const xcb_window_t id = presenter->xWindow(*menuWindow);
    EXPECT_TRUE(overrideRedirect(id)) << "no window manager frames or moves a menu";
    const xcb_point_t expected = onScreen(*window, at);
    const xcb_point_t actual = topLeftOnScreen(id);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y) << "the menu's top-left corner is at the point it was opened at";

    // A press far away from every window of the program.
    clickScreen(xcb_point_t{1200, 1000});
    EXPECT_TRUE(waitFor([&] { return !menu->isTracking(); }));
    EXPECT_TRUE(chosen.empty());
    // Closing the menu must not take the parent window's X window with it.
    EXPECT_TRUE(waitFor([&] { return presenter->xWindow(*window) != XCB_WINDOW_NONE; }));

    // Opened again, a click on its second item chooses it.
    ASSERT_TRUE(menu->popUp(nullptr, at, window->contentView().get()));
    ASSERT_TRUE(waitUntilShown(*menu->trackingWindow()));
    const xcb_point_t top = topLeftOnScreen(presenter->xWindow(*menu->trackingWindow()));
    // The middle of the second row lies below the top padding plus one and a half item heights.
    // For example, a padding of p and a row height of h give p + 1.5h. x is 10 pixels into the
    // menu.
    const auto itemMiddle = std::int16_t(NSMenu::verticalPadding + NSMenu::itemHeight * 1.5);
    clickScreen(xcb_point_t{std::int16_t(top.x + 10), std::int16_t(top.y + itemMiddle)});
    EXPECT_TRUE(waitFor([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"Two"});
    // Choosing an item also ends tracking.
    EXPECT_FALSE(menu->isTracking());
}

TEST_F(LiveMenuTest, ADropDownListOpensInsideTheScreen) {
    // Xvfb's one monitor: 1280 x 1024, no window manager, all of it visible.
    struct Case {
        const char* what;
        CGRect window;
        bool above;
    };
    // Base coordinates grow upwards. y = 20 puts the first window near the screen's bottom, so the
    // list has no room below. In the second case the control starts at 1000 + 20 = 1020 and leaves
    // 1280 - 1020 = 260 pixels to its right, which is why the width check below demands more than
    // 260.
    const Case cases[] = {
        {"near the bottom: upwards", {100, 20, 400, 80}, true},
        {"near the right edge: moved left", {1000, 600, 270, 80}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 40 entries make the list taller than 300 pixels.
        auto window = showDropDown(c.window, 40);
        ASSERT_TRUE(waitUntilShown(*window));
        const xcb_window_t list = openList();
        ASSERT_NE(list, XCB_WINDOW_NONE) << "the list did not open";
        const CGRect area = geometry(list);
        // X y grows downwards, so "above" means the list's maxY is less than the control centre's
        // y.
        const xcb_point_t control = onScreen(*window, centerInWindow(*dropDown->overlayButton()));
        EXPECT_GT(area.height(), 300) << "a list of 40 entries is tall";
        EXPECT_GT(area.width(), 260) << "wider than the room right of the control at the right edge";
        EXPECT_GE(area.minX(), 0);
        EXPECT_GE(area.minY(), 0);
        EXPECT_LE(area.maxX(), 1280);
        EXPECT_LE(area.maxY(), 1024);
        if (c.above) {
            EXPECT_LT(area.maxY(), control.y) << "the list lies above the control";
        } else {
            EXPECT_GT(area.minY(), control.y) << "the list lies below the control";
        }
        // The drop-down's list is tracked as the open NSMenu, so its window comes from `openMenu`.
        NSWindow& menuWindow = *NSMenu::openMenu()->trackingWindow();
        EXPECT_TRUE(waitFor([&] { return differingPixels(menuWindow) == 0; })) << "the list is not drawn";
        writeScreenshot(client->root(), testOutputFolder() + "menus-list-" + (c.above ? "bottom" : "right") + ".png");
        // Cancelling and hiding before the next case means the next case's `openMenu` sees only
        // its own list.
        NSMenu::openMenu()->cancelTracking();
        window->orderOut();
    }
}

TEST_F(LiveMenuTest, AnOpenListGoesWithItsWindowOrElementAndLetsGoOfThePointer) {
    struct Case {
        const char* what;
        // `go` takes references, so resetting `element` releases the fixture's `dropDown` itself.
        std::function<void(std::shared_ptr<NSWindow>&, std::shared_ptr<FormDropDown>&)> go;
    };
    const Case cases[] = {
        {"performClose", [](auto& window, auto&) { window->performClose(); }},
        {"orderOut", [](auto& window, auto&) { window->orderOut(); }},
        {"its view removed", [](auto&, auto& element) { element->view()->removeFromSuperview(); }},
        {"the element released", [](auto&, auto& element) { element.reset(); }},
    };
    // The other window lies apart from the drop-down windows. Its button's click count shows
    // whether the closed list still keeps the pointer from other windows.
    auto other = std::make_shared<NSWindow>(CGRect(700, 500, 200, 100));
    other->setTitle("Other");
    int otherClicks = 0;
    auto button = NSButton::buttonWithTitle("Other", {}, [&](NSControl*) { ++otherClicks; });
    button->setFrame(CGRect(20, 30, 120, 28));
    other->contentView()->addSubview(button);
    other->orderFront();
    ASSERT_TRUE(waitUntilShown(*other));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = showDropDown(CGRect(100, 500, 400, 120), 5);
        ASSERT_TRUE(waitUntilShown(*window));
        ASSERT_NE(openList(), XCB_WINDOW_NONE) << "the list did not open";
        // Exactly one pop-up must be shown before the case acts, so the emptiness wait afterwards
        // is meaningful.
        ASSERT_EQ(shownPopUps().size(), 1u);

        c.go(window, dropDown);
        EXPECT_TRUE(waitFor([&] { return shownPopUps().empty(); })) << "the list stays on the screen";
        EXPECT_EQ(NSMenu::openMenu(), nullptr);
        const int before = otherClicks;
        clickView(*button);
        EXPECT_TRUE(waitFor([&] { return otherClicks == before + 1; })) << "the click did not reach the other window";
        // The window is null in no case, since no case resets it; hiding it keeps it from covering
        // the next case's window.
        if (window) window->orderOut();
    }
}

}  // namespace
