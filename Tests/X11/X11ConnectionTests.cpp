/*
 * Tests the X11 connection layer against real test X servers. It checks that those servers listen
 * without a socket in the file system, and that connecting without a display fails with a message.
 * It also checks that atoms are interned once and named back, that root-window listeners get
 * events while their tokens live, and that root event masks from several calls combine. The
 * fixture gives a backend connection and a separate test client, so a change the client makes
 * shows up as an event on the connection.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FileSystemSockets.h"
#include "TempDir.h"
#include "X11Test.h"

namespace {

class X11ConnectionTest : public X11Test {};

// Keeps only the notifications for one atom, so property changes on other atoms of the root window
// do not count.
std::vector<xcb_atom_t> propertyNotifies(const std::vector<xcb_atom_t>& seen, xcb_atom_t atom) {
    std::vector<xcb_atom_t> matching;
    for (xcb_atom_t a : seen) {
        if (a == atom) matching.push_back(a);
    }
    return matching;
}

}  // namespace

// The tests' X servers take their clients on the abstract socket only: a
// socket in the file system would need /tmp/.X11-unix, which outlives them.
TEST(TestXServers, AcceptClientsWithoutASocketInTheFileSystem) {
    CADENSOR_REQUIRE_TOOL(XvfbServer::available() && ManagedXvfbServer::available(), "Xvfb, xrandr or openbox");
    struct Server {
        const char* name;
        std::string display;
        pid_t process;
    };
    std::vector<Server> servers;
    for (auto* server : {XvfbServer::shared(), XvfbServer::large()}) {
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        servers.push_back({"Xvfb", server->display(), server->serverProcess()});
    }
    std::string failure;
    ManagedXvfbServer* managed = ManagedXvfbServer::shared(&failure);
    ASSERT_NE(managed, nullptr) << failure;
    servers.push_back({"Xvfb with openbox", managed->display(), managed->serverProcess()});
    // The window manager is a separate process on the same display, and it is checked as well.
    servers.push_back({"openbox", managed->display(), managed->windowManagerProcess()});
    for (const auto& server : servers) {
        SCOPED_TRACE(std::string(server.name) + " on " + server.display);
        TestClient client(server.display);
        EXPECT_TRUE(client.connected());
        // The check passes only if the process has no socket in the file system.
        EXPECT_EQ(fileSystemSocketsOf(server.process), std::vector<std::string>{});
    }
}

TEST(X11ConnectionSetup, WithoutADisplayThereIsNoConnection) {
    TestRunLoop loop;
    // With DISPLAY empty and no name passed, connect gives this exact message. A malformed display
    // name fails with some non-empty message.
    ScopedEnv noDisplay("DISPLAY", "");
    std::string error;
    EXPECT_FALSE(X11Connection::connect("", &error));
    EXPECT_EQ(error, "DISPLAY is not set");
    EXPECT_FALSE(X11Connection::connect(":not-a-display", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(X11ConnectionTest, AtomsAreInternedOnceAndNamedBack) {
    // Interning twice gives the same atom. The client gets the same number on its own connection
    // to the server.
    xcb_atom_t atom = connection->atom("_CADENSOR_TEST_ATOM");
    ASSERT_NE(atom, XCB_ATOM_NONE);
    EXPECT_EQ(connection->atom("_CADENSOR_TEST_ATOM"), atom);
    EXPECT_EQ(client->atom("_CADENSOR_TEST_ATOM"), atom);
    EXPECT_EQ(connection->atomName(XCB_ATOM_WM_CLASS), "WM_CLASS");
    // The name of XCB_ATOM_NONE comes back as an empty string.
    EXPECT_EQ(connection->atomName(XCB_ATOM_NONE), "");
}

// Events reach every listener in order while their tokens live; events that
// xcb queued while a reply was awaited are not left waiting for the next one.
TEST_F(X11ConnectionTest, ListenersGetRootEventsUntilTheirTokensGo) {
    std::vector<xcb_atom_t> first, second;
    auto listen = [](std::vector<xcb_atom_t>& seen) {
        return [&seen](const xcb_generic_event_t& event) {
            if (x11EventType(event) == XCB_PROPERTY_NOTIFY) {
                seen.push_back(reinterpret_cast<const xcb_property_notify_event_t&>(event).atom);
            }
        };
    };
    // Each listener stays registered only as long as its returned token is held.
    auto firstToken = connection->addListener(listen(first));
    auto secondToken = connection->addListener(listen(second));
    // Property notifications from the root are requested only once this mask is added.
    connection->addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_atom_t marker = connection->atom("_CADENSOR_TEST_MARKER");

    std::uint32_t value = 1;
    xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE, client->root(), marker, XCB_ATOM_CARDINAL, 32, 1, &value);
    client->sync();
    // A round trip on the backend's side reads the event into xcb's queue.
    connection->atom("_CADENSOR_TEST_OTHER");
    // The event is already in xcb's queue, so no new data arrives on the socket. This wait would
    // time out unless queued events are also dispatched.
    ASSERT_TRUE(loop->runUntil([&] { return !propertyNotifies(second, marker).empty(); }, 30.0));
    EXPECT_EQ(propertyNotifies(first, marker).size(), 1u);

    // Dropping the second token removes only that listener. The deletion's notification then
    // reaches the first listener alone, bringing its count to 2 while the second stays at 1.
    secondToken.reset();
    client->deleteRootProperty("_CADENSOR_TEST_MARKER");
    ASSERT_TRUE(loop->runUntil([&] { return propertyNotifies(first, marker).size() == 2; }, 30.0));
    EXPECT_EQ(propertyNotifies(second, marker).size(), 1u);
}

// A second backend adds to the root events instead of replacing them.
TEST_F(X11ConnectionTest, RootEventMasksAddUp) {
    connection->addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE);
    connection->addRootEventMask(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    auto reply = connection->took(xcb_get_window_attributes_reply(
        connection->get(), xcb_get_window_attributes(connection->get(), connection->root()), nullptr));
    ASSERT_TRUE(reply);
    // Both bits must be set, which shows the second call added to the mask instead of replacing
    // it.
    EXPECT_EQ(reply->your_event_mask, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
}
