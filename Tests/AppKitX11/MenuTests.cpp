#include <xcb/xcb.h>

#include "LiveWindowSupport.h"

namespace {

class LiveMenuTest : public LiveWindowTest {
protected:
    xcb_point_t topLeftOnScreen(xcb_window_t id) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, client->root(), 0, 0), nullptr);
        xcb_point_t point{-1, -1};
        if (reply) point = {reply->dst_x, reply->dst_y};
        std::free(reply);
        return point;
    }
    bool overrideRedirect(xcb_window_t id) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
        const bool result = reply && reply->override_redirect;
        std::free(reply);
        return result;
    }
};

TEST_F(LiveMenuTest, APopUpMenuShowsAtItsPlaceAndClosesWithoutActionOnAClickElsewhere) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 500, 300, 140));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window));
    std::vector<std::string> chosen;
    auto menu = std::make_shared<NSMenu>();
    menu->addItem("One", [&](NSMenuItem* item) { chosen.push_back(item->title()); }, "");
    menu->addItem("Two", [&](NSMenuItem* item) { chosen.push_back(item->title()); }, "");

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
    EXPECT_TRUE(waitFor([&] { return presenter->xWindow(*window) != XCB_WINDOW_NONE; }));

    // Opened again, a click on its second item chooses it.
    ASSERT_TRUE(menu->popUp(nullptr, at, window->contentView().get()));
    ASSERT_TRUE(waitUntilShown(*menu->trackingWindow()));
    const xcb_point_t top = topLeftOnScreen(presenter->xWindow(*menu->trackingWindow()));
    const auto itemMiddle = std::int16_t(NSMenu::verticalPadding + NSMenu::itemHeight * 1.5);
    clickScreen(xcb_point_t{std::int16_t(top.x + 10), std::int16_t(top.y + itemMiddle)});
    EXPECT_TRUE(waitFor([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"Two"});
    EXPECT_FALSE(menu->isTracking());
}

}  // namespace
