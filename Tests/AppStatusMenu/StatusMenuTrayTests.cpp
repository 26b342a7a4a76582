/*
 * Runs the status menu over a private D-Bus, as a desktop tray would see it. showInTheTray starts
 * a FakeWatcher and installs a StatusNotifierItems backend with its own connection to the same bus
 * address. It then builds the status item and waits until the watcher holds one registration,
 * after which a second connection, client, plays the tray. layout calls GetLayout and
 * aboutToShowNeedsUpdate calls AboutToShow on the item's menu object, each waiting on the loop for
 * the reply. The tests check the item's Title and ToolTip, that AboutToShow reports a change the
 * next layout lists, the separators, and control characters shown as spaces.
 */
#include <gtest/gtest.h>

#include "AppKit.h"
#include "BusTest.h"
#include "DBusMenuLayout.h"
#include "FakeWatcher.h"
#include "FontMetrics.h"
#include "StatusMenu.h"
#include "StatusNotifierItem.h"
#include "StringExtensions.h"

namespace {

class TrayHost : public StatusMenuHost {
public:
    CadensorData data() const override { return stored; }
    void showMainWindow() override {}
    void run(const ShortcutData&) override {}
    void terminate() override {}
    CadensorData stored;
};

ShortcutData ranTrigger(std::string id, std::string name, double at) {
    return ShortcutData{.id = std::move(id), .name = std::move(name), .shortcutID = "s", .lastRun = Date(at), .enabled = true,
                        .type = ShortcutData::Timed{.fireDate = Date(0), .type = ShortcutData::Timed::RepeatType::day}};
}

class StatusMenuTrayTest : public BusTest {
protected:
    // Resets the controller and the shared status bar first, then the installed backend, the
    // backend, the tray's connection and last the watcher.
    void TearDown() override {
        controller.reset();
        NSStatusBar::system().reset();
        installed.reset();
        backend.reset();
        client.reset();
        watcher.reset();
    }

    // Sends request without blocking and runs the loop until the callback sets done; the error
    // text is dropped and a missing reply is read as an empty message, so read decides what a
    // failed call gives.
    template <class Read>
    auto answer(const std::shared_ptr<dbus::Bus>& client, dbus::Message& request, Read read) {
        std::optional<dbus::Message> result;
        bool done = false;
        // The callback captures result and done by reference, so the loop must run until done
        // before this function returns.
        auto pending = client->callAsync(request, [&](std::optional<dbus::Message> reply, const std::string&) {
            result = std::move(reply);
            done = true;
        });
        EXPECT_TRUE(loop->runUntil([&] { return done; }));
        dbus::Message empty;
        return read(result ? *result : empty);
    }

    // Asks for the whole tree under the root: parent id 0, depth -1 and an empty property list;
    // the revision in the reply is read and dropped.
    Node layout(const std::shared_ptr<dbus::Bus>& client, const std::string& name) {
        dbus::Message request =
            client->newMethodCall(name, StatusNotifierItems::menuPath, StatusNotifierItems::menuInterface, "GetLayout");
        // sd_bus_message_append_strv takes a null-terminated array, so a vector holding only
        // nullptr appends an empty string list.
        std::vector<char*> none{nullptr};
        EXPECT_TRUE(request.appendAll(std::int32_t(0), std::int32_t(-1)) &&
                    sd_bus_message_append_strv(request.get(), none.data()) >= 0);
        return answer(client, request, [](dbus::Message& reply) {
            std::uint32_t revision = 0;
            Node root;
            EXPECT_TRUE(reply.read(revision) && readNode(reply, root));
            return root;
        });
    }

    // The tray about to open the menu; whether the item says it changed.
    bool aboutToShowNeedsUpdate() {
        dbus::Message aboutToShow =
            client->newMethodCall(name, StatusNotifierItems::menuPath, StatusNotifierItems::menuInterface, "AboutToShow");
        // Id 0 is the menu's root; a failed append reports no update rather than sending the call.
        if (!aboutToShow.append(std::int32_t(0))) return false;
        return answer(client, aboutToShow, [](dbus::Message& reply) {
            bool needsUpdate = false;
            // A reply that cannot be read counts as no update needed.
            return reply.read(needsUpdate) && needsUpdate;
        });
    }

    // The application's status item on the private bus, once a tray's
    // watcher has heard of it; `client` then speaks for the tray.
    bool showInTheTray() {
        // The watcher is started before the backend is made, so the item has a watcher to register
        // with.
        watcher = std::make_unique<FakeWatcher>(address());
        if (!watcher->started()) return false;
        const std::string busAddress = address();
        // The backend opens its own connection by address, apart from client, so item and tray
        // talk as two peers on the bus.
        backend = StatusNotifierItems::make(
            [busAddress](std::string* error) { return dbus::Bus::openAddress(busAddress, error); }, "cadensor-test");
        installed.emplace(backend);
        client = connect();
        if (!client) return false;
        // Comes after the backend is installed, since the item's bus name is asked of that backend
        // right after.
        controller->updateStatusItem();
        name = backend->busName(*controller->statusItem());
        // Waits for exactly one registration, then runs what is still pending before the tests
        // call the item.
        if (!loop->runUntil([&] { return watcher->registrations().size() == 1; })) return false;
        loop->runPending();
        return true;
    }

    // Fixed metrics keep the labels independent of the fonts installed.
    ScopedFontMetricsProvider fonts{std::make_shared<FixedFontMetricsProvider>()};
    std::unique_ptr<FakeWatcher> watcher;
    std::shared_ptr<dbus::Bus> client;
    std::string name;
    std::shared_ptr<StatusNotifierItems> backend;
    std::optional<ScopedStatusItemBackend> installed;
    TrayHost host;
    std::shared_ptr<StatusMenuController> controller = std::make_shared<StatusMenuController>(host);
};

// The panel names the item after the application and shows that as its tip.
TEST_F(StatusMenuTrayTest, TheItemIsTitledAndTippedWithTheApplicationsName) {
    ASSERT_TRUE(showInTheTray());

    // Reads one property of the item interface through the standard Properties Get call and
    // returns the raw reply.
    auto get = [&](const char* property) {
        dbus::Message request = client->newMethodCall(name, StatusNotifierItems::itemPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
        EXPECT_TRUE(request.appendAll(std::string(StatusNotifierItems::itemInterface), std::string(property)));
        return answer(client, request, [](dbus::Message& reply) { return reply; });
    };
    auto title = get("Title");
    dbus::Value value;
    ASSERT_TRUE(title.read(value));
    EXPECT_EQ(std::get<std::string>(value), "Cadensor");

    auto tip = get("ToolTip");
    sd_bus_message* m = tip.get();
    ASSERT_TRUE(m);
    const char *iconName = nullptr, *tipTitle = nullptr, *description = nullptr;
    // ToolTip is a variant holding a struct of icon name, icon pixmaps, title and description; the
    // pixmaps are skipped and only the title is checked.
    ASSERT_GT(sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)"), 0);
    ASSERT_GT(sd_bus_message_enter_container(m, 'r', "sa(iiay)ss"), 0);
    ASSERT_GE(sd_bus_message_read(m, "s", &iconName), 0);
    ASSERT_GE(sd_bus_message_skip(m, "a(iiay)"), 0);
    ASSERT_GE(sd_bus_message_read(m, "ss", &tipTitle, &description), 0);
    EXPECT_STREQ(tipTitle, "Cadensor");
}

TEST_F(StatusMenuTrayTest, TheTrayReadsTheRebuiltMenuAfterAboutToShow) {
    host.stored.shortcuts = {ranTrigger("a", "Backup", 100)};
    ASSERT_TRUE(showInTheTray());
    const std::string show = localized("MenuBarShow"), quit = localized("MenuBarQuit");
    // One trigger that ran: show, separator, its entry, separator, quit.
    EXPECT_EQ(labels(layout(client, name)), (std::vector<std::string>{show, "---", menuTitleForTrigger(host.stored.shortcuts[0]), "---", quit}));

    // A trigger ran since: the tray opening the menu gets it listed first.
    host.stored.shortcuts.push_back(ranTrigger("b", "Lights", 200));
    // b ran at 200, after a at 100, so it is newer and listed above a once AboutToShow has rebuilt
    // the menu.
    EXPECT_TRUE(aboutToShowNeedsUpdate());
    EXPECT_EQ(labels(layout(client, name)),
              (std::vector<std::string>{show, "---", menuTitleForTrigger(host.stored.shortcuts[1]),
                                        menuTitleForTrigger(host.stored.shortcuts[0]), "---", quit}));
}

// Nothing ran yet: one separator between Show and Quit, as the tray draws
// it; the first run brings its entry between two.
TEST_F(StatusMenuTrayTest, WithNoRecentRunTheTrayShowsOneSeparator) {
    host.stored.shortcuts = {ranTrigger("a", "Backup", 100)};
    // Clearing lastRun makes the only trigger one that never ran.
    host.stored.shortcuts[0].lastRun.reset();
    ASSERT_TRUE(showInTheTray());
    const std::string show = localized("MenuBarShow"), quit = localized("MenuBarQuit");
    EXPECT_EQ(labels(layout(client, name)), (std::vector<std::string>{show, "---", quit}));

    host.stored.shortcuts[0].lastRun = Date(100);
    EXPECT_TRUE(aboutToShowNeedsUpdate());
    EXPECT_EQ(labels(layout(client, name)),
              (std::vector<std::string>{show, "---", menuTitleForTrigger(host.stored.shortcuts[0]), "---", quit}));
}

// A name holding control characters (a hand edit of data.cadn) shows them
// as spaces on the tray's one line; the trigger keeps its name.
TEST_F(StatusMenuTrayTest, ControlCharactersInANameShowAsSpacesInTheTray) {
    // Holds a tab, a newline, a CR LF pair, DEL and a two-byte control sequence; the expected name
    // puts one space for each, two for the pair. The literal is split so the escape before 5 does
    // not swallow it as a hex digit.
    const std::string stored = "Tea\tfor\ntwo\r\nat\x7f" "5\xC2\x85!";
    host.stored.shortcuts = {ranTrigger("a", stored, 100)};
    ASSERT_TRUE(showInTheTray());
    ShortcutData spaced = host.stored.shortcuts[0];
    spaced.name = "Tea for two  at 5 !";
    const std::string show = localized("MenuBarShow"), quit = localized("MenuBarQuit");
    EXPECT_EQ(labels(layout(client, name)),
              (std::vector<std::string>{show, "---", menuTitleForTrigger(spaced), "---", quit}));
    // Only the tray's label is spaced; the stored name is left as it was.
    EXPECT_EQ(host.stored.shortcuts[0].name, stored);
}

} // namespace
