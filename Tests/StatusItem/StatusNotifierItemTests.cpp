/*
 * Tests the StatusNotifierItems backend from a tray's side. Each test's status item publishes a
 * StatusNotifierItem and a dbusmenu menu on a private bus and registers with a FakeWatcher, while
 * a separate client connection plays the tray. The fixture's call() sends each request
 * asynchronously and turns the loop until the answer comes, since the backend answers on that same
 * loop; layout(), property() and sendEvent() build the usual tray requests on top of it. Menu
 * actions record their titles in chosen, so tests can check which of them ran.
 */
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppKit.h"
#include "Appearance.h"
#include "BusTest.h"
#include "DBusMenuLayout.h"
#include "FakeWatcher.h"
#include "FontMetrics.h"
#include "NSLog.h"
#include "OtherUser.h"
#include "PrivateBus.h"
#include "SilentSocket.h"
#include "StatusNotifierItem.h"

namespace {

// Short names for the dbusmenu and item interface names the backend publishes.
constexpr const char* kMenu = StatusNotifierItems::menuInterface;
constexpr const char* kItem = StatusNotifierItems::itemInterface;

class StatusNotifierTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The watcher runs before any item exists, so show() can wait for exactly one
        // registration.
        watcher = std::make_unique<FakeWatcher>(address());
        ASSERT_TRUE(watcher->started());
        const std::string busAddress = address();
        // The backend opens its connections to the same private bus through this factory;
        // "cadensor-test" is what the item reports as its Id.
        backend = StatusNotifierItems::make(
            [busAddress](std::string* error) { return dbus::Bus::openAddress(busAddress, error); }, "cadensor-test");
        // installed makes backend the one new status items use; it is an optional so that TearDown
        // can end it before the backend is released.
        installed.emplace(backend);
        client = connect();
        ASSERT_TRUE(client);
    }

    // Items are removed first, while the backend is still installed; then the backend is
    // uninstalled and released.
    void TearDown() override {
        NSStatusBar::system().reset();
        installed.reset();
        backend.reset();
    }

    // The application's menu: show, two recent runs, a submenu, quit.
    std::shared_ptr<NSMenu> makeMenu() {
        // Positions 0 to 6 hold Show, a separator, Back_up ran (on), Lights ran (disabled), More
        // (whose submenu holds Deep in the mixed state), a separator and Quit. Tests index into
        // these, as with item(2) and item(6). Every action but More's records its title.
        auto menu = std::make_shared<NSMenu>("Cadensor");
        auto record = [this](NSMenuItem* sender) { chosen.push_back(sender->title()); };
        menu->addItem("Show", record, "s");
        menu->addItem(NSMenuItem::separatorItem());
        menu->addItem("Back_up ran", record, "")->setState(NSControl::StateValue::on);
        menu->addItem("Lights ran", record, "")->setEnabled(false);
        auto more = std::make_shared<NSMenu>("More");
        more->addItem("Deep", record, "")->setState(NSControl::StateValue::mixed);
        menu->addItem("More", {}, "")->setSubmenu(more);
        menu->addItem(NSMenuItem::separatorItem());
        menu->addItem("Quit", record, "q");
        return menu;
    }

    // A status item with `menu`, once the watcher has heard of it.
    std::shared_ptr<NSStatusItem> show(std::shared_ptr<NSMenu> menu) {
        // The tooltip gives the item its title when it has none.
        auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
        item->button()->setToolTip(std::string("Cadensor"));
        item->setMenu(std::move(menu));
        // name, set here, is where every later call() goes.
        name = backend->busName(*item);
        EXPECT_FALSE(name.empty());
        // Waits for exactly one registration, then drains work already queued on the loop.
        EXPECT_TRUE(loop->runUntil([&] { return watcher->registrations().size() == 1; }));
        loop->runPending();
        return item;
    }

    // A call from the tray, answered on the loop.
    std::optional<dbus::Message> call(const char* path, const char* interface, const char* member,
                                      const std::function<bool(dbus::Message&)>& arguments = {},
                                      std::string* error = nullptr) {
        // The request is sent asynchronously and awaited by turning the loop, because the backend
        // answers on this same loop and a blocking call would not be served.
        dbus::Message request = client->newMethodCall(name, path, interface, member);
        // A failure to write the arguments is recorded, but the request still goes out, so the
        // error reply can be checked.
        if (arguments && !arguments(request)) ADD_FAILURE() << "cannot write the arguments of " << member;
        bool done = false;
        std::optional<dbus::Message> result;
        std::string failure;
        auto pending = client->callAsync(request, [&](std::optional<dbus::Message> reply, const std::string& e) {
            result = std::move(reply);
            failure = e;
            done = true;
        });
        // result stays empty when the call fails; failure then holds the error text for callers
        // that ask for it.
        EXPECT_TRUE(loop->runUntil([&] { return done; })) << member;
        if (error) *error = failure;
        return result;
    }
    std::optional<dbus::Message> menuCall(const char* member, const std::function<bool(dbus::Message&)>& arguments,
                                          std::string* error = nullptr) {
        return call(StatusNotifierItems::menuPath, kMenu, member, arguments, error);
    }

    // Properties.Get, the reply positioned at the value's contents.
    std::optional<dbus::Message> property(const char* interface, const char* path, const std::string& property) {
        auto reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                          [&](dbus::Message& m) { return m.appendAll(std::string(interface), property); });
        return reply;
    }
    // Returns the property's value as a dbus::Value; a failed read is a non-fatal failure and
    // leaves a default Value.
    dbus::Value itemProperty(const std::string& name) {
        auto reply = property(kItem, StatusNotifierItems::itemPath, name);
        dbus::Value value;
        EXPECT_TRUE(reply && reply->read(value)) << name;
        return value;
    }

    // GetLayout as a tray asks it; `names` empty asks for every property.
    Node layout(std::int32_t parent = 0, std::int32_t depth = -1, const std::vector<std::string>& names = {},
                std::uint32_t* revision = nullptr) {
        // The arguments are the parent id, the depth (-1 for all levels) and a NULL-ended list of
        // property names. The reply starts with the layout revision, then the parent's node.
        auto reply = menuCall("GetLayout", [&](dbus::Message& m) {
            if (!m.appendAll(parent, depth)) return false;
            std::vector<char*> list;
            for (const auto& n : names) list.push_back(const_cast<char*>(n.c_str()));
            list.push_back(nullptr);
            return sd_bus_message_append_strv(m.get(), list.data()) >= 0;
        });
        Node root;
        std::uint32_t rev = 0;
        EXPECT_TRUE(reply && reply->read(rev) && readNode(*reply, root));
        if (revision) *revision = rev;
        return root;
    }

    bool sendEvent(std::int32_t id, const std::string& eventId, std::string* error = nullptr) {
        auto reply = menuCall(
            "Event",
            [&](dbus::Message& m) {
                // Event's arguments are the entry id, the event name, an int32 0 as data in a
                // variant, and a timestamp of 0.
                return m.appendAll(id, eventId) && sd_bus_message_append(m.get(), "v", "i", 0) >= 0 &&
                       m.append(std::uint32_t(0));
            },
            error);
        return reply.has_value();
    }

    // The largest pixmap's opaque pixels, averaged: the colour the panel
    // shows the icon in.
    NSColor iconInk() {
        // Pixmaps are (width, height, ARGB bytes). A pixel counts when its first byte, the alpha,
        // is at least 200, and its red, green and blue, each divided by 255, are averaged.
        auto reply = property(kItem, StatusNotifierItems::itemPath, "IconPixmap");
        CGFloat sum[3] = {0, 0, 0};
        int count = 0;
        if (!reply) return NSColor::clear();
        sd_bus_message* m = reply->get();
        if (sd_bus_message_enter_container(m, 'v', "a(iiay)") <= 0 ||
            sd_bus_message_enter_container(m, 'a', "(iiay)") <= 0)
            return NSColor::clear();
        while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
            int width = 0, height = 0;
            const void* data = nullptr;
            std::size_t size = 0;
            if (sd_bus_message_read(m, "ii", &width, &height) < 0 || sd_bus_message_read_array(m, 'y', &data, &size) < 0)
                break;
            sd_bus_message_exit_container(m);
            // The sums restart with each pixmap, so only the last one counts. The size test below
            // reads pixmaps that are 16, 22, 32 and then 48 wide, so the last one is the largest.
            sum[0] = sum[1] = sum[2] = 0;
            count = 0;
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            // i + 3 < size leaves out a trailing partial pixel.
            for (std::size_t i = 0; i + 3 < size; i += 4) {
                if (bytes[i] < 200) continue;
                for (int c = 0; c < 3; ++c) sum[c] += bytes[i + 1 + c] / 255.0;
                ++count;
            }
        }
        // No opaque pixel, or no readable pixmap, gives the clear colour.
        if (count == 0) return NSColor::clear();
        return NSColor(sum[0] / count, sum[1] / count, sum[2] / count);
    }

    ScopedFontMetricsProvider fonts{std::make_shared<FixedFontMetricsProvider>()};
    std::unique_ptr<FakeWatcher> watcher;
    std::shared_ptr<StatusNotifierItems> backend;
    std::optional<ScopedStatusItemBackend> installed;
    std::shared_ptr<dbus::Bus> client;
    // The item's bus name, set by show() or by a test that makes its own item.
    std::string name;
    // Titles of the menu actions that ran, in order.
    std::vector<std::string> chosen;
};

// The watcher is told the item's well-known name, org.kde.StatusNotifierItem-<pid>-1 for the first
// item of this process, while the registration's sender is the unique name that owns it.
TEST_F(StatusNotifierTest, TheWatcherHearsOfTheItemUnderItsOwnName) {
    auto item = show(makeMenu());
    const auto registrations = watcher->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].service, name);
    EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
    EXPECT_EQ(client->nameOwner(name), registrations[0].sender);
}

TEST_F(StatusNotifierTest, TheTrayReadsTheItemsProperties) {
    auto item = show(makeMenu());
    EXPECT_EQ(std::get<std::string>(itemProperty("Category")), "ApplicationStatus");
    EXPECT_EQ(std::get<std::string>(itemProperty("Id")), "cadensor-test");
    EXPECT_EQ(std::get<std::string>(itemProperty("Title")), "Cadensor") << "the tip names an item without a title";
    EXPECT_EQ(std::get<std::string>(itemProperty("Status")), "Active");
    EXPECT_EQ(std::get<std::string>(itemProperty("Menu")), StatusNotifierItems::menuPath);
    // With a menu set, the item tells the tray that a click opens that menu.
    EXPECT_EQ(std::get<bool>(itemProperty("ItemIsMenu")), true);

    auto tip = property(kItem, StatusNotifierItems::itemPath, "ToolTip");
    ASSERT_TRUE(tip);
    const char *iconName = nullptr, *title = nullptr, *description = nullptr;
    sd_bus_message* m = tip->get();
    // ToolTip is a variant that holds (icon name, pixmaps, title, description); the pixmaps are
    // skipped to reach the title.
    ASSERT_GT(sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)"), 0);
    ASSERT_GT(sd_bus_message_enter_container(m, 'r', "sa(iiay)ss"), 0);
    ASSERT_GE(sd_bus_message_read(m, "s", &iconName), 0);
    ASSERT_GE(sd_bus_message_skip(m, "a(iiay)"), 0);
    ASSERT_GE(sd_bus_message_read(m, "ss", &title, &description), 0);
    EXPECT_STREQ(title, "Cadensor");
}

// A template picture is a shape the panel colours: it is named as a
// symbolic icon in a theme folder of ours, for panels that recolour those,
// and its pixmaps are drawn light on a dark desktop and dark on a light one,
// drawn again when the desktop switches.
TEST_F(StatusNotifierTest, ATemplateIconIsSymbolicAndFollowsTheDesktopsScheme) {
    // A simulated desktop whose light or dark scheme the test can switch.
    auto desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend appearance(desktop);
    auto item = show(makeMenu());
    int newIcons = 0;
    // Counts NewIcon signals; each change of the drawn icon must send exactly one.
    dbus::Match match = client->addSignalMatch({name, StatusNotifierItems::itemPath, kItem, "NewIcon"},
                                               [&](dbus::Message&) { ++newIcons; });
    ASSERT_TRUE(match);
    // Waits until the match rule holds on the bus, so the first NewIcon is not missed.
    settle(*client);
    // A black oval on 16 by 16, marked as a template below.
    auto bolt = NSImage::make(CGSize(16, 16), false, [](CGRect rect) {
        NSColor::black().setFill();
        NSBezierPath::ovalIn(rect.insetBy(2, 2)).fill();
        return true;
    });
    bolt->setTemplate(true);
    item->button()->setImage(bolt);
    ASSERT_TRUE(loop->runUntil([&] { return newIcons == 1; }));

    const std::string iconName = std::get<std::string>(itemProperty("IconName"));
    EXPECT_TRUE(iconName.ends_with("-symbolic")) << iconName;
    const std::string themePath = std::get<std::string>(itemProperty("IconThemePath"));
    ASSERT_FALSE(themePath.empty());
    // The theme folder holds the icon as a PNG of 16, 22, 32 and 48 pixels square, under
    // hicolor/<n>x<n>/apps/<name>.png.
    for (int edge : {16, 22, 32, 48}) {
        const std::string file = themePath + "/hicolor/" + std::to_string(edge) + "x" + std::to_string(edge) +
                                 "/apps/" + iconName + ".png";
        SCOPED_TRACE(file);
        cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(png), edge);
        // The centre is the shape, in the neutral grey symbolic icons are drawn in.
        cairo_surface_flush(png);
        // Points at the middle row of a cairo ARGB32 image. cairo stores each pixel as a
        // native-endian 32-bit word, so read as a uint32 its top byte is alpha on any host.
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(png) +
                                                                  (edge / 2) * cairo_image_surface_get_stride(png));
        EXPECT_EQ(row[edge / 2], 0xFFBEBEBEu);
        cairo_surface_destroy(png);
    }

    // A weighted sum of red, green and blue: near 0 for dark ink, near 1 for light.
    const auto luminance = [](const NSColor& c) {
        return 0.2126 * c.redComponent() + 0.7152 * c.greenComponent() + 0.0722 * c.blueComponent();
    };
    EXPECT_LT(luminance(iconInk()), 0.2) << "dark on a light panel";
    // Each switch of the scheme redraws the pixmaps and sends one more NewIcon.
    desktop->setDark(true);
    ASSERT_TRUE(loop->runUntil([&] { return newIcons == 2; }));
    EXPECT_GT(luminance(iconInk()), 0.8) << "light on a dark panel";
    desktop->setDark(false);
    ASSERT_TRUE(loop->runUntil([&] { return newIcons == 3; }));
    EXPECT_LT(luminance(iconInk()), 0.2);

    // A picture with colours of its own is shown as it is, under no name.
    CGContext context(CGSize(8, 8));
    context.setFillColor(NSColor::red());
    context.fill(CGRect(0, 0, 8, 8));
    item->button()->setImage(NSImage::fromContext(context));
    ASSERT_TRUE(loop->runUntil([&] { return newIcons == 4; }));
    EXPECT_EQ(std::get<std::string>(itemProperty("IconName")), "");
    EXPECT_GT(iconInk().redComponent(), 0.9);
}

// A half-transparent red 8 by 4 image must arrive with alpha first and red not premultiplied; a
// premultiplied red would be about 128. It is scaled to 16, 22, 32 and 48 pixels wide and half as
// tall, which keeps its 2:1 shape.
TEST_F(StatusNotifierTest, TheIconIsHandedOverAsUnpremultipliedBigEndianARGB) {
    CGContext context(CGSize(8, 4));
    context.setFillColor(NSColor(1, 0, 0, 0.5));
    context.fill(CGRect(0, 0, 8, 4));
    auto item = show(makeMenu());
    item->button()->setImage(NSImage::fromContext(context));

    auto reply = property(kItem, StatusNotifierItems::itemPath, "IconPixmap");
    ASSERT_TRUE(reply);
    sd_bus_message* m = reply->get();
    ASSERT_GT(sd_bus_message_enter_container(m, 'v', "a(iiay)"), 0);
    ASSERT_GT(sd_bus_message_enter_container(m, 'a', "(iiay)"), 0);
    std::vector<std::pair<int, int>> sizes;
    while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
        int width = 0, height = 0;
        const void* data = nullptr;
        std::size_t size = 0;
        ASSERT_GE(sd_bus_message_read(m, "ii", &width, &height), 0);
        ASSERT_GE(sd_bus_message_read_array(m, 'y', &data, &size), 0);
        // Four bytes per pixel, with nothing between rows.
        ASSERT_EQ(size, std::size_t(width) * height * 4);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // 0.5 × 255 = 127.5, so the alpha is 128 within 1.
        EXPECT_NEAR(bytes[0], 128, 1) << "alpha first";
        EXPECT_EQ(bytes[1], 255) << "red at full strength, not premultiplied";
        EXPECT_EQ(bytes[2], 0);
        EXPECT_EQ(bytes[3], 0);
        sizes.emplace_back(width, height);
        sd_bus_message_exit_container(m);
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{16, 8}, {22, 11}, {32, 16}, {48, 24}}));
}

// Gives Back_up ran a symbol image, Show control and option as modifiers, and Quit an upper-case
// key equivalent, then reads each entry's icon-data and shortcut properties.
TEST_F(StatusNotifierTest, EntriesCarryTheirIconAsPNGAndTheirKeyEquivalent) {
    auto menu = makeMenu();
    menu->item(2)->setImage(NSImage::systemSymbol("play.circle.fill"));
    menu->item(0)->setKeyEquivalentModifierMask(NSEvent::ModifierFlags::control | NSEvent::ModifierFlags::option);
    menu->item(6)->setKeyEquivalent("Q");
    auto item = show(menu);
    const Node root = layout();
    // GetProperty of an entry, the reply positioned inside the variant.
    auto get = [&](std::int32_t id, const char* name, const char* signature) {
        auto reply = menuCall("GetProperty", [&](dbus::Message& m) { return m.appendAll(id, std::string(name)); });
        EXPECT_TRUE(reply) << name;
        if (reply) {
            EXPECT_GT(sd_bus_message_enter_container(reply->get(), 'v', signature), 0) << name;
        }
        return reply;
    };
    auto bytes = [&](std::int32_t id) {
        std::vector<std::uint8_t> data;
        auto reply = get(id, "icon-data", "ay");
        const void* raw = nullptr;
        std::size_t size = 0;
        // An empty vector means no icon: a failed read and an empty array both give one.
        if (reply && sd_bus_message_read_array(reply->get(), 'y', &raw, &size) >= 0 && size > 0) {
            const auto* begin = static_cast<const std::uint8_t*>(raw);
            data.assign(begin, begin + size);
        }
        return data;
    };
    auto shortcut = [&](std::int32_t id) {
        std::vector<std::vector<std::string>> combinations;
        auto reply = get(id, "shortcut", "aas");
        // shortcut is a list of key combinations, each a list of key names. sd-bus allocates each
        // list it reads, so every name is freed here, then the array.
        if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "as") <= 0) return combinations;
        char** keys = nullptr;
        while (sd_bus_message_read_strv(reply->get(), &keys) > 0) {
            combinations.emplace_back();
            for (char** key = keys; key && *key; ++key) {
                combinations.back().emplace_back(*key);
                std::free(*key);
            }
            std::free(keys);
        }
        return combinations;
    };

    // A 16 by 16 PNG: the signature, then IHDR's width and height.
    const std::vector<std::uint8_t> png = bytes(root.child("Back__up ran").id);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               std::uint32_t(png[at + 3]);
    };
    // Offsets 8 to 15 hold the IHDR chunk's length and type, which puts the width at 16 and the
    // height at 20.
    EXPECT_EQ(bigEndian(16), 16u);
    EXPECT_EQ(bigEndian(20), 16u);
    EXPECT_TRUE(bytes(root.child("Lights ran").id).empty()) << "no image, no icon";

    using Keys = std::vector<std::vector<std::string>>;
    // Control and option read as Control and Alt, and the key comes after them.
    EXPECT_EQ(shortcut(root.child("Show").id), (Keys{{"Control", "Alt", "s"}}));
    // With no modifier mask set, Quit's combination also carries Super, and the key comes back in
    // lower case.
    EXPECT_EQ(shortcut(root.child("Quit").id), (Keys{{"Shift", "Super", "q"}})) << "upper case means Shift";
    EXPECT_EQ(shortcut(root.child("Lights ran").id), Keys{});
}

TEST_F(StatusNotifierTest, TheLayoutCarriesLabelsSeparatorsTogglesAndSubmenus) {
    auto item = show(makeMenu());
    std::uint32_t revision = 0;
    // The whole tree with every property, and the revision it was built at.
    const Node root = layout(0, -1, {}, &revision);
    EXPECT_EQ(root.id, 0);
    // The root announces its children as a submenu.
    EXPECT_EQ(root.text("children-display"), "submenu");
    EXPECT_EQ(labels(root), (std::vector<std::string>{"Show", "---", "Back__up ran", "Lights ran", "More", "---",
                                                      "Quit"}));

    const Node& show = root.child("Show");
    EXPECT_EQ(show.text("toggle-type"), "");
    EXPECT_TRUE(show.flag("enabled"));
    EXPECT_TRUE(show.flag("visible"));
    const Node& backup = root.child("Back__up ran");
    EXPECT_EQ(backup.text("toggle-type"), "checkmark");
    // The on state is 1; Deep's mixed state, below, is -1.
    EXPECT_EQ(backup.number("toggle-state"), 1);
    EXPECT_FALSE(root.child("Lights ran").flag("enabled"));
    const Node& more = root.child("More");
    EXPECT_EQ(more.text("children-display"), "submenu");
    ASSERT_EQ(more.children.size(), 1u);
    EXPECT_EQ(more.children[0].text("label"), "Deep");
    EXPECT_EQ(more.children[0].text("toggle-type"), "checkmark");
    EXPECT_EQ(more.children[0].number("toggle-state"), -1);

    // One level: the submenu says it has children but carries none.
    const Node shallow = layout(0, 1);
    EXPECT_EQ(shallow.child("More").text("children-display"), "submenu");
    EXPECT_TRUE(shallow.child("More").children.empty());
    // A subtree, with only the asked-for property.
    const Node sub = layout(more.id, -1, {"label"});
    // The reply's root is the parent that was asked for.
    EXPECT_EQ(sub.id, more.id);
    ASSERT_EQ(sub.children.size(), 1u);
    // Only label is sent, so each child has one property.
    EXPECT_EQ(sub.children[0].properties.size(), 1u);
    EXPECT_EQ(sub.children[0].text("label"), "Deep");
}

// Hovered events and clicks on a disabled entry are answered but run nothing. Clicks on Quit and
// on Deep inside the submenu run their actions once each, in order. Actions run on the loop, so
// each one is waited for by turning it.
TEST_F(StatusNotifierTest, AClickedEventRunsTheActionOnTheMainLoop) {
    auto item = show(makeMenu());
    const Node root = layout();
    const std::int32_t quit = root.child("Quit").id;
    const std::int32_t deep = root.child("More").children.at(0).id;

    EXPECT_TRUE(sendEvent(quit, "hovered"));
    EXPECT_TRUE(sendEvent(root.child("Lights ran").id, "clicked")) << "a disabled entry answers, and does nothing";
    EXPECT_TRUE(sendEvent(quit, "clicked"));
    EXPECT_TRUE(loop->runUntil([&] { return !chosen.empty(); }));
    EXPECT_TRUE(sendEvent(deep, "clicked"));
    EXPECT_TRUE(loop->runUntil([&] { return chosen.size() == 2; }));
    // Drains anything still queued, so a stray extra action would show in chosen.
    loop->runPending();
    EXPECT_EQ(chosen, (std::vector<std::string>{"Quit", "Deep"}));
}

TEST_F(StatusNotifierTest, GroupCallsSkipOrReportUnknownIds) {
    auto item = show(makeMenu());
    // Hiding Show must appear below as visible set to false.
    item->menu()->itemWithTitle("Show")->setHidden(true);
    loop->runPending();
    const Node root = layout();
    const std::int32_t show = root.child("Show").id, quit = root.child("Quit").id;
    const std::int32_t ids[] = {show, 4711, quit};
    // sizeof ids is 12 bytes: three int32 ids, show, 4711 and quit, where 4711 is an id the menu
    // does not have.
    auto writeIds = [&](dbus::Message& m) { return sd_bus_message_append_array(m.get(), 'i', ids, sizeof ids) >= 0; };

    // Asks for label and visible of the three ids; the reply lists (id, properties) only for the
    // ids the menu knows.
    auto properties = menuCall("GetGroupProperties", [&](dbus::Message& m) {
        const char* names[] = {"label", "visible", nullptr};
        return writeIds(m) && sd_bus_message_append_strv(m.get(), const_cast<char**>(names)) >= 0;
    });
    ASSERT_TRUE(properties);
    std::vector<std::pair<std::int32_t, dbus::PropertyMap>> answered;
    sd_bus_message* m = properties->get();
    ASSERT_GT(sd_bus_message_enter_container(m, 'a', "(ia{sv})"), 0);
    while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
        std::int32_t id = 0;
        dbus::PropertyMap map;
        ASSERT_GE(sd_bus_message_read(m, "i", &id), 0);
        ASSERT_TRUE(properties->read(map));
        answered.emplace_back(id, map);
        sd_bus_message_exit_container(m);
    }
    ASSERT_EQ(answered.size(), 2u) << "the unknown id is left out";
    EXPECT_EQ(answered[0].first, show);
    // Only the two properties that were asked for.
    EXPECT_EQ(answered[0].second.size(), 2u);
    EXPECT_EQ(std::get<bool>(answered[0].second["visible"]), false);
    EXPECT_EQ(std::get<std::string>(answered[1].second["label"]), "Quit");

    auto events = menuCall("EventGroup", [&](dbus::Message& message) {
        sd_bus_message* e = message.get();
        // Two (id, event, variant, timestamp) records, clicked on Quit and clicked on 4711, led by
        // their count of 2.
        return sd_bus_message_append(e, "a(isvu)", 2, quit, "clicked", "i", 0, 0u, 4711, "clicked", "i", 0, 0u) >= 0;
    });
    std::vector<std::int32_t> unknown;
    const void* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(events);
    // The reply holds the ids that could not be found; its byte length divided by 4 gives their
    // count.
    ASSERT_GE(sd_bus_message_read_array(events->get(), 'i', &data, &size), 0);
    unknown.assign(static_cast<const std::int32_t*>(data), static_cast<const std::int32_t*>(data) + size / 4);
    EXPECT_EQ(unknown, std::vector<std::int32_t>{4711});
    EXPECT_TRUE(loop->runUntil([&] { return chosen == std::vector<std::string>{"Quit"}; }));

    // The reply holds two arrays: first the ids whose menus need rebuilding, then the ids that
    // were not found.
    auto opened = menuCall("AboutToShowGroup", writeIds);
    ASSERT_TRUE(opened);
    ASSERT_GE(sd_bus_message_read_array(opened->get(), 'i', &data, &size), 0);
    EXPECT_EQ(size, 0u) << "nothing was rebuilt";
    ASSERT_GE(sd_bus_message_read_array(opened->get(), 'i', &data, &size), 0);
    EXPECT_EQ(std::vector<std::int32_t>(static_cast<const std::int32_t*>(data),
                                        static_cast<const std::int32_t*>(data) + size / 4),
              std::vector<std::int32_t>{4711});
}

// Each call must fail with an error text. The cases are events, layouts and properties of id 4711,
// a property name the menu does not know, AboutToShow of id -3, and Event with two strings where
// it expects (isvu). Afterwards the menu still serves its seven entries, and no action has run.
TEST_F(StatusNotifierTest, UnknownIdsAndPropertiesAnswerAnError) {
    auto item = show(makeMenu());
    struct Case {
        const char* what;
        std::function<bool(std::string*)> call;
    } cases[] = {
        {"event", [&](std::string* e) { return sendEvent(4711, "clicked", e); }},
        {"layout", [&](std::string* e) {
             return menuCall("GetLayout",
                             [](dbus::Message& m) {
                                 return m.appendAll(std::int32_t(4711), std::int32_t(-1)) &&
                                        sd_bus_message_append_strv(m.get(), nullptr) >= 0;
                             },
                             e)
                 .has_value();
         }},
        {"property of an unknown entry", [&](std::string* e) {
             return menuCall("GetProperty",
                             [](dbus::Message& m) { return m.appendAll(std::int32_t(4711), std::string("label")); }, e)
                 .has_value();
         }},
        {"unknown property", [&](std::string* e) {
             return menuCall("GetProperty",
                             [](dbus::Message& m) { return m.appendAll(std::int32_t(0), std::string("no-such")); }, e)
                 .has_value();
         }},
        {"about to show", [&](std::string* e) {
             return menuCall("AboutToShow", [](dbus::Message& m) { return m.append(std::int32_t(-3)); }, e).has_value();
         }},
        {"wrong argument types", [&](std::string* e) {
             return menuCall("Event", [](dbus::Message& m) { return m.appendAll(std::string("x"), std::string("y")); }, e)
                 .has_value();
         }},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.call(&error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Still serving.
    EXPECT_EQ(labels(layout()).size(), 7u);
    loop->runPending();
    EXPECT_TRUE(chosen.empty());
}

TEST_F(StatusNotifierTest, ChangingTheMenuTellsTheTray) {
    auto item = show(makeMenu());
    std::uint32_t revision = 0;
    // The revision and entry ids from before any change; the ids of entries that stay must not
    // change.
    const Node before = layout(0, -1, {}, &revision);

    std::vector<std::pair<std::uint32_t, std::int32_t>> layoutUpdates;
    std::vector<std::pair<std::int32_t, std::string>> labelUpdates;
    // LayoutUpdated carries the new revision and the id of the parent whose children changed.
    dbus::Match layoutMatch = client->addSignalMatch({name, StatusNotifierItems::menuPath, kMenu, "LayoutUpdated"},
                                                     [&](dbus::Message& m) {
                                                         std::uint32_t rev = 0;
                                                         std::int32_t parent = -1;
                                                         if (m.readAll(rev, parent)) layoutUpdates.emplace_back(rev, parent);
                                                     });
    // ItemsPropertiesUpdated lists (id, changed properties); only label changes are kept.
    dbus::Match propertiesMatch = client->addSignalMatch(
        {name, StatusNotifierItems::menuPath, kMenu, "ItemsPropertiesUpdated"}, [&](dbus::Message& message) {
            sd_bus_message* m = message.get();
            if (sd_bus_message_enter_container(m, 'a', "(ia{sv})") <= 0) return;
            while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
                std::int32_t id = 0;
                dbus::PropertyMap properties;
                if (sd_bus_message_read(m, "i", &id) < 0 || !message.read(properties)) return;
                if (properties.count("label")) labelUpdates.emplace_back(id, std::get<std::string>(properties["label"]));
                sd_bus_message_exit_container(m);
            }
        });
    ASSERT_TRUE(layoutMatch && propertiesMatch);
    // The rules are asked for without waiting; changes before they hold reach no one.
    settle(*client);

    // Several changes in one turn reach the tray as one update.
    item->menu()->insertItem(std::make_shared<NSMenuItem>("New"), 0);
    item->menu()->removeItem(item->menu()->indexOfItemWithTitle("Quit"));
    ASSERT_TRUE(loop->runUntil([&] { return !layoutUpdates.empty(); }));
    EXPECT_EQ(layoutUpdates.size(), 1u);
    // One revision step covers both changes, with the root, id 0, as the parent.
    EXPECT_EQ(layoutUpdates[0], std::make_pair(revision + 1, std::int32_t(0)));
    std::uint32_t after = 0;
    EXPECT_EQ(labels(layout(0, -1, {}, &after)),
              (std::vector<std::string>{"New", "Show", "---", "Back__up ran", "Lights ran", "More", "---"}));
    // GetLayout now reports that same revision.
    EXPECT_EQ(after, revision + 1);

    // A change inside the submenu names it as the parent.
    item->menu()->itemWithTitle("More")->submenu()->addItem("Deeper", {}, "");
    ASSERT_TRUE(loop->runUntil([&] { return layoutUpdates.size() == 2; }));
    // More's id from before the changes still names it.
    EXPECT_EQ(layoutUpdates[1].second, before.child("More").id);

    // A new title is a property update of the same entry.
    item->menu()->itemWithTitle("Show")->setTitle("Show_window");
    ASSERT_TRUE(loop->runUntil([&] { return !labelUpdates.empty(); }));
    // The label update keeps Show's id from before, and the new underscore is doubled.
    EXPECT_EQ(labelUpdates[0], std::make_pair(before.child("Show").id, std::string("Show__window")));
    // A title change sends no layout update.
    EXPECT_EQ(layoutUpdates.size(), 2u);
}

TEST_F(StatusNotifierTest, AboutToShowLetsTheDelegateRebuildTheMenu) {
    // On each update the delegate replaces the item's whole menu with one entry that counts the
    // builds, and sets itself as the new menu's delegate, so every AboutToShow reaches it again.
    class Rebuilder : public NSMenuDelegate, public std::enable_shared_from_this<Rebuilder> {
    public:
        void menuNeedsUpdate(NSMenu&) override {
            auto menu = std::make_shared<NSMenu>("Cadensor");
            menu->addItem("Build " + std::to_string(++builds), {}, "");
            menu->setDelegate(weak_from_this());
            item->setMenu(menu);
        }
        std::shared_ptr<NSStatusItem> item;
        int builds = 0;
    };
    auto rebuilder = std::make_shared<Rebuilder>();
    rebuilder->item = show(std::make_shared<NSMenu>());
    // Builds the first menu by hand, because nothing has opened the menu yet.
    rebuilder->menuNeedsUpdate(*rebuilder->item->menu());
    loop->runPending();
    EXPECT_EQ(labels(layout()), std::vector<std::string>{"Build 1"});

    auto reply = menuCall("AboutToShow", [](dbus::Message& m) { return m.append(std::int32_t(0)); });
    bool needsUpdate = false;
    ASSERT_TRUE(reply && reply->read(needsUpdate));
    // AboutToShow of the root reports that the menu must be fetched again, and the next layout
    // shows the second build.
    EXPECT_TRUE(needsUpdate);
    EXPECT_EQ(labels(layout()), std::vector<std::string>{"Build 2"});
    rebuilder->item.reset();
}

// The delegate removes the very item whose menu the tray is opening, and the test drops its own
// reference first. AboutToShow must still be answered, and the item then leaves the bar and gives
// up its bus name.
TEST_F(StatusNotifierTest, ADelegateMayRemoveTheItemWhileTheTrayOpensItsMenu) {
    class Remover : public NSMenuDelegate {
    public:
        void menuNeedsUpdate(NSMenu&) override { NSStatusBar::system().removeStatusItem(item.lock()); }
        std::weak_ptr<NSStatusItem> item;
    };
    auto remover = std::make_shared<Remover>();
    auto menu = makeMenu();
    menu->setDelegate(remover);
    auto item = show(menu);
    remover->item = item;
    item.reset();

    auto reply = menuCall("AboutToShow", [](dbus::Message& m) { return m.append(std::int32_t(0)); });
    EXPECT_TRUE(reply);
    EXPECT_TRUE(NSStatusBar::system().items().empty());
    EXPECT_TRUE(loop->runUntil([&] { return !client->nameOwner(name); }));
}

// With no menu, ItemIsMenu is false, and Activate at (10, 20) runs the button's action on the
// loop. Once a menu is set, Activate is refused with a NotSupported error and the action does not
// run.
TEST_F(StatusNotifierTest, ActivateRunsTheButtonsActionOrLeavesTheMenuToTheTray) {
    auto item = show(nullptr);
    int clicks = 0;
    item->button()->setAction([&](NSControl*) { ++clicks; });
    auto activate = [&](std::string* error) {
        return call(StatusNotifierItems::itemPath, kItem, "Activate",
                    [](dbus::Message& m) { return m.appendAll(std::int32_t(10), std::int32_t(20)); }, error)
            .has_value();
    };
    EXPECT_FALSE(std::get<bool>(itemProperty("ItemIsMenu")));
    EXPECT_TRUE(activate(nullptr));
    EXPECT_TRUE(loop->runUntil([&] { return clicks == 1; }));

    item->setMenu(makeMenu());
    std::string error;
    EXPECT_FALSE(activate(&error));
    EXPECT_NE(error.find("NotSupported"), std::string::npos) << error;
    loop->runPending();
    EXPECT_EQ(clicks, 1);
}

TEST_F(StatusNotifierTest, TitleIconAndStatusChangesAreSignalled) {
    auto item = show(makeMenu());
    std::vector<std::string> signals;
    // A match with an empty member receives every item signal. Only NewStatus carries a string, so
    // its status is appended; for the others the read fails and only the signal name is kept.
    dbus::Match match = client->addSignalMatch({name, StatusNotifierItems::itemPath, kItem, ""},
                                               [&](dbus::Message& m) {
                                                   std::string status;
                                                   signals.push_back(m.member() + (m.read(status) ? " " + status : ""));
                                               });
    ASSERT_TRUE(match);
    settle(*client);
    item->button()->setTitle("3 runs");
    item->button()->setImage(NSImage::systemSymbol("bolt.circle.fill"));
    // Hiding the item turns its status to Passive, and the signals follow the order of the
    // changes.
    item->setVisible(false);
    ASSERT_TRUE(loop->runUntil([&] { return signals.size() == 3; }));
    EXPECT_EQ(signals, (std::vector<std::string>{"NewTitle", "NewIcon", "NewStatus Passive"}));
    EXPECT_EQ(std::get<std::string>(itemProperty("Title")), "3 runs");
    EXPECT_EQ(std::get<std::string>(itemProperty("Status")), "Passive");
}

// Replacing the watcher drops the old registration, so the item must register again on its own,
// under the same name.
TEST_F(StatusNotifierTest, ARestartedWatcherHearsOfTheItemAgain) {
    auto item = show(makeMenu());
    watcher.reset();
    watcher = std::make_unique<FakeWatcher>(address());
    ASSERT_TRUE(watcher->started());
    ASSERT_TRUE(loop->runUntil([&] { return watcher->registrations().size() == 1; }));
    EXPECT_EQ(watcher->registrations()[0].service, name);
}

// The tray connection takes the name the first item would get, so the backend cannot have it. Its
// busName turns empty, a log line says the item is not shown, and nothing registers. The log
// handler is put back before the assertions.
TEST_F(StatusNotifierTest, ANameTheBusRefusesIsLoggedAndTheItemStaysOffTheBus) {
    std::vector<std::string> logged;
    NSLogHandler previous = NSLogSetHandler([&](std::string_view message) { logged.emplace_back(message); });
    const std::string taken = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    ASSERT_TRUE(client->requestName(taken));
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    EXPECT_TRUE(loop->runUntil([&] { return backend->busName(*item).empty(); }));
    settle(*client);
    loop->runPending();
    NSLogSetHandler(previous);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("not shown in the tray"), std::string::npos) << logged[0];
    EXPECT_TRUE(watcher->registrations().empty());
}

// The backend's bus never answers. Making the item and setting its tooltip must still return
// within half a second, and the item is removed again before the test ends.
TEST_F(StatusNotifierTest, ABusThatNeverAnswersDoesNotHoldUpANewItem) {
    SilentSocket silent;
    ASSERT_TRUE(silent.bound());
    auto quiet = StatusNotifierItems::make(
        [&](std::string* error) { return dbus::Bus::openAddress(silent.address(), error); }, "cadensor-test");
    ScopedStatusItemBackend scope(quiet);
    auto start = std::chrono::steady_clock::now();
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    item->button()->setToolTip(std::string("Cadensor"));
    // Far below the wait for a hello the bus never sends.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    NSStatusBar::system().removeStatusItem(item);
    loop->runPending();
}

// Removing the item releases its name on the bus and leaves busName empty.
TEST_F(StatusNotifierTest, ARemovedItemLeavesTheBus) {
    auto item = show(makeMenu());
    ASSERT_TRUE(client->nameOwner(name));
    NSStatusBar::system().removeStatusItem(item);
    EXPECT_TRUE(loop->runUntil([&] { return !client->nameOwner(name); }));
    EXPECT_EQ(backend->busName(*item), "");
}

}  // namespace

// An entry label and a tooltip that hold bytes that are not valid UTF-8 must still be served. Each
// bad byte arrives as the three bytes the expectations spell out, the entry is the eighth label,
// and the tooltip gives the title.
TEST_F(StatusNotifierTest, TextsThatAreNotUTF8StillReachTheTray) {
    auto menu = makeMenu();
    menu->addItem("Caf\xE9 ran", {}, "");
    auto item = show(menu);
    item->button()->setToolTip(std::string("Cadensor \xFF"));
    loop->runPending();

    const Node root = layout();
    ASSERT_EQ(labels(root).size(), 8u);
    EXPECT_EQ(labels(root).back(), "Caf\xEF\xBF\xBD ran");
    EXPECT_EQ(std::get<std::string>(itemProperty("Title")), "Cadensor \xEF\xBF\xBD");
}

// 1000 copies of the root id open its menu once, so duplicates are collapsed. 20000 copies are
// refused with a "too many" error before the delegate is asked.
TEST_F(StatusNotifierTest, AboutToShowGroupOpensEachMenuOnceAndRefusesEndlessLists) {
    class Counter : public NSMenuDelegate {
    public:
        void menuNeedsUpdate(NSMenu&) override { ++opened; }
        int opened = 0;
    };
    auto counter = std::make_shared<Counter>();
    auto menu = makeMenu();
    menu->setDelegate(counter);
    auto item = show(menu);
    auto ask = [&](std::size_t copies, std::string* error) {
        // Id 0 is the root menu, whose delegate counts how often it is opened.
        std::vector<std::int32_t> ids(copies, 0);
        return menuCall(
            "AboutToShowGroup",
            [&](dbus::Message& m) {
                return sd_bus_message_append_array(m.get(), 'i', ids.data(), ids.size() * sizeof ids[0]) >= 0;
            },
            error);
    };

    std::string error;
    EXPECT_TRUE(ask(1000, &error)) << error;
    EXPECT_EQ(counter->opened, 1);
    EXPECT_FALSE(ask(20000, &error));
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
    EXPECT_EQ(counter->opened, 1);
}

// On a bus that lets other users in, the item and its menu answer only
// our own user: nobody else runs a shortcut or quits the application.
TEST_F(StatusNotifierTest, OnABusOthersShareOnlyOurOwnUserIsAnswered) {
    CADENSOR_REQUIRE_OTHER_USER();
    // A private bus that processes of other users may join; the backend and the tray connection
    // both move there.
    AnyUserBus shared;
    const std::string sharedAddress = shared.address();
    auto sharedBackend = StatusNotifierItems::make(
        [sharedAddress](std::string* error) { return dbus::Bus::openAddress(sharedAddress, error); }, "cadensor-test");
    ScopedStatusItemBackend onShared(sharedBackend);
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    item->setMenu(makeMenu());
    // The fixture's client and name now point at the shared bus, so layout() and sendEvent() act
    // as our own user there.
    client = shared.connect();
    ASSERT_TRUE(client);
    name = sharedBackend->busName(*item);
    ASSERT_TRUE(loop->runUntil([&] { return client->nameOwner(name).has_value(); }));
    const std::string quit = std::to_string(layout().child("Quit").id);

    // What a process of another user gets back, as dbus-send prints it.
    auto asStranger = [&](std::vector<std::string> call) {
        std::vector<std::string> argv{kDbusSendPath, "--bus=" + sharedAddress, "--print-reply",
                                      "--dest=" + name};
        argv.insert(argv.end(), call.begin(), call.end());
        ChildProcess sender(asUser(kOtherUser, argv), {}, 2);
        std::optional<std::string> line;
        EXPECT_TRUE(loop->runUntil([&] { return (line = sender.readLine(0.005)).has_value(); }, 20.0));
        sender.wait();
        return line.value_or("(no answer)");
    };
    // The calls cover both objects, and methods that only read as well as ones that act; each one
    // gets AccessDenied with the backend's refusal text.
    const std::vector<std::string> calls[] = {
        {"/MenuBar", "com.canonical.dbusmenu.Event", "int32:" + quit, "string:clicked", "variant:int32:0", "uint32:0"},
        {"/MenuBar", "com.canonical.dbusmenu.AboutToShow", "int32:0"},
        {"/MenuBar", "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1", "array:string:"},
        {"/MenuBar", "com.canonical.dbusmenu.GetProperty", "int32:" + quit, "string:label"},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"},
        {"/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierItem",
         "string:Title"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call[1]);
        EXPECT_EQ(asStranger(call), std::string("Error org.freedesktop.DBus.Error.AccessDenied: ") +
                                        StatusNotifierItems::refusalText);
    }
    loop->runPending();
    // The stranger's click on Quit ran nothing.
    EXPECT_TRUE(chosen.empty());

    // Our own user on the same bus is answered.
    EXPECT_TRUE(sendEvent(std::stoi(quit), "clicked"));
    EXPECT_TRUE(loop->runUntil([&] { return chosen == std::vector<std::string>{"Quit"}; }));
}

// Lists longer than a menu could need are refused before anything acts.
TEST_F(StatusNotifierTest, GroupCallsLongerThanAnyMenuAreRefusedBeforeTheyAct) {
    auto item = show(makeMenu());
    const std::int32_t quit = layout().child("Quit").id;
    struct Case {
        const char* member;
        std::function<bool(dbus::Message&)> arguments;
        const char* refusal;
    };
    // The cases are 5000 click events on Quit, a layout request that names 100 properties against
    // a limit of 64, and one property name of 1000 bytes against a limit of 64. Each is refused as
    // InvalidArgs with its own text.
    const Case cases[] = {
        {"EventGroup",
         [&](dbus::Message& message) {
             sd_bus_message* m = message.get();
             if (sd_bus_message_open_container(m, 'a', "(isvu)") < 0) return false;
             for (int i = 0; i < 5000; ++i) {
                 if (sd_bus_message_append(m, "(isvu)", quit, "clicked", "i", 0, 0u) < 0) return false;
             }
             return sd_bus_message_close_container(m) >= 0;
         },
         "too many menu events"},
        {"GetLayout",
         [](dbus::Message& m) {
             std::vector<std::string> names(100, "label");
             std::vector<char*> list;
             for (auto& n : names) list.push_back(n.data());
             list.push_back(nullptr);
             return m.appendAll(std::int32_t(0), std::int32_t(-1)) &&
                    sd_bus_message_append_strv(m.get(), list.data()) >= 0;
         },
         "property names: the list has more than 64 texts"},
        {"GetGroupProperties",
         [](dbus::Message& m) {
             std::string longName(1000, 'l');
             char* names[] = {longName.data(), nullptr};
             // An empty id list, so only the name's length can cause the refusal.
             return sd_bus_message_append_array(m.get(), 'i', nullptr, 0) >= 0 &&
                    sd_bus_message_append_strv(m.get(), names) >= 0;
         },
         "property names: a text of the list is longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        std::string error;
        EXPECT_FALSE(menuCall(c.member, c.arguments, &error));
        EXPECT_EQ(error.rfind("org.freedesktop.DBus.Error.InvalidArgs: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
    loop->runPending();
    EXPECT_TRUE(chosen.empty()) << "no event of the long list acted";
}

// With no watcher on the bus, the item logs one line saying so and keeps waiting. Setting a menu
// in the meantime logs nothing more, and once a watcher appears the item registers under its bus
// name.
TEST_F(StatusNotifierTest, WithoutATrayTheItemSaysSoOnceAndWaitsForOne) {
    watcher.reset();
    settle(*client);
    std::vector<std::string> logged;
    NSLogHandler previous = NSLogSetHandler([&](std::string_view message) { logged.emplace_back(message); });
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    EXPECT_TRUE(loop->runUntil([&] { return !logged.empty(); }));
    item->setMenu(makeMenu());
    settle(*client);
    loop->runPending();
    watcher = std::make_unique<FakeWatcher>(address());
    ASSERT_TRUE(watcher->started());
    EXPECT_TRUE(loop->runUntil([&] { return watcher->registrations().size() == 1; }));
    NSLogSetHandler(previous);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("no StatusNotifierWatcher"), std::string::npos) << logged[0];
    EXPECT_EQ(watcher->registrations()[0].service, backend->busName(*item));
}
