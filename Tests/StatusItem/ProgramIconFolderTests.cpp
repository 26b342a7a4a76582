// The real program's tray icon folder in the session's runtime folder: made
// while it runs, gone once it has quit (from the tray's menu or by SIGTERM),
// and the folders earlier runs left behind are cleared at its start, unless
// a running process holds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "BusTest.h"
#include "DBusMenuLayout.h"
#include "FakeWatcher.h"
#include "StatusNotifierItem.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

class ProgramIconFolderTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        fs::create_directories(runtime);
        environment = environmentWith({
            {"HOME", dir.file("home")},
            {"XDG_DATA_HOME", dir.file("data")},
            {"XDG_CONFIG_HOME", dir.file("config")},
            {"XDG_RUNTIME_DIR", runtime},
            {"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")},
            {"DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", address()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")},
            {"SESSION_MANAGER", ""},
            {"PULSE_SERVER", "unix:" + dir.file("no-sound-server")},
        });
        tray = connect();
        ASSERT_TRUE(tray);
    }
    void TearDown() override {
        if (held >= 0) ::close(held);
    }

    // The unique name the program's item registered from.
    std::string waitForItem(AgentProcess& program) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline && !program.hasExited()) {
            auto registrations = watcher->registrations();
            if (!registrations.empty()) return registrations.back().sender;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // The program started afresh, under a watcher that has heard of no item
    // yet; `service` gets the unique name its item registered from (empty
    // when it never did).
    std::unique_ptr<AgentProcess> startProgram(std::string& service) {
        watcher.reset();
        watcher = std::make_unique<FakeWatcher>(address());
        EXPECT_TRUE(watcher->started());
        auto program = std::make_unique<AgentProcess>(CADENSOR_PROGRAM, environment);
        service = waitForItem(*program);
        return program;
    }
    std::optional<dbus::Message> call(const std::string& service, const char* path, const char* interface,
                                      const char* member, const std::function<bool(dbus::Message&)>& arguments) {
        dbus::Message request = tray->newMethodCall(service, path, interface, member);
        if (!arguments(request)) return std::nullopt;
        std::string error;
        auto reply = tray->call(request, 10, &error);
        EXPECT_TRUE(reply) << member << ": " << error;
        return reply;
    }
    // The folder the tray is told to look for the item's icon in.
    std::string iconThemePath(const std::string& service) {
        auto reply = call(service, StatusNotifierItems::itemPath, "org.freedesktop.DBus.Properties", "Get",
                          [](dbus::Message& m) {
                              return m.appendAll(std::string(StatusNotifierItems::itemInterface),
                                                 std::string("IconThemePath"));
                          });
        dbus::Value value;
        if (!reply || !reply->read(value) || !std::holds_alternative<std::string>(value)) return {};
        return std::get<std::string>(value);
    }
    // Chooses the menu's last entry, its Quit, as a tray does on a click.
    bool chooseQuit(const std::string& service) {
        auto layout = call(service, StatusNotifierItems::menuPath, StatusNotifierItems::menuInterface, "GetLayout",
                           [](dbus::Message& m) {
                               const char* none[] = {nullptr};
                               return m.appendAll(std::int32_t(0), std::int32_t(-1)) &&
                                      sd_bus_message_append_strv(m.get(), const_cast<char**>(none)) >= 0;
                           });
        Node root;
        std::uint32_t revision = 0;
        if (!layout || !layout->read(revision) || !readNode(*layout, root) || root.children.empty()) return false;
        const Node& quit = root.children.back();
        EXPECT_EQ(quit.text("label").rfind("Quit", 0), 0u) << quit.text("label");
        return call(service, StatusNotifierItems::menuPath, StatusNotifierItems::menuInterface, "Event",
                    [&](dbus::Message& m) {
                        return m.appendAll(quit.id, std::string("clicked")) &&
                               sd_bus_message_append(m.get(), "v", "i", 0) >= 0 && m.append(std::uint32_t(0));
                    })
            .has_value();
    }
    // The icon folders there (the desktop's libraries keep folders of their own there too).
    std::set<std::string> runtimeFolder() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(runtime)) {
            const std::string name = entry.path().filename();
            if (name.find("-icons-") != std::string::npos) names.insert(name);
        }
        return names;
    }

    // The mark the program writes into each icon folder it makes.
    void markAsMade(const std::string& folder) { dir.write(folder + "/.icon-folder", "cadensor tray icons\n"); }

    TempDir dir;
    std::string runtime = dir.file("runtime");
    std::unique_ptr<FakeWatcher> watcher;
    std::shared_ptr<dbus::Bus> tray;
    std::vector<std::string> environment;
    int held = -1;
};

TEST_F(ProgramIconFolderTest, TheIconFolderGoesAtEveryQuitAndAbandonedOnesAtTheNextStart) {
    // What earlier runs left: one no process holds, one a running process
    // holds (this test), and a folder of another program.
    const std::string abandoned = dir.write("runtime/cadensor-icons-Ab12Cd/hicolor/16x16/apps/a.png", "png");
    markAsMade("runtime/cadensor-icons-Ab12Cd");
    fs::create_directories(runtime + "/cadensor-icons-Held01");
    held = ::open((runtime + "/cadensor-icons-Held01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    fs::create_directories(runtime + "/other-icons-Xy34Zw");
    const std::set<std::string> others{"cadensor-icons-Held01", "other-icons-Xy34Zw"};

    struct Case {
        const char* how;
        std::function<void(AgentProcess&, const std::string& service)> quit;
    };
    const Case cases[] = {
        {"the tray's Quit", [&](AgentProcess&, const std::string& service) { ASSERT_TRUE(chooseQuit(service)); }},
        {"SIGTERM", [](AgentProcess& program, const std::string&) { ASSERT_EQ(::kill(program.pid(), SIGTERM), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::string service;
        const auto started = startProgram(service);
        AgentProcess& program = *started;
        ASSERT_FALSE(service.empty()) << "the status item never registered\n" << program.errorOutput();
        const std::string folder = iconThemePath(service);
        ASSERT_EQ(fs::path(folder).parent_path(), fs::path(runtime)) << folder;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::exists(fs::path(abandoned).parent_path().parent_path().parent_path().parent_path()))
            << "left by an earlier run, held by nobody";
        std::set<std::string> running = others;
        running.insert(fs::path(folder).filename());
        EXPECT_EQ(runtimeFolder(), running);

        c.quit(program, service);
        if (HasFatalFailure()) return;
        const auto status = program.waitForExit(kPatience);
        ASSERT_TRUE(status.has_value()) << "it did not quit\n" << program.errorOutput();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << program.errorOutput();
        EXPECT_EQ(runtimeFolder(), others) << "the icon folder outlived the program";
    }
}

// What the start clears is only what a run of its own left, as its mark
// says: a folder it made (killed, so it could not remove it), and one an
// earlier run made. The user's folders of a like name, whatever they hold
// (tray icons too, or nothing), a wrong mark, and links stay as they are.
TEST_F(ProgramIconFolderTest, TheStartRemovesOnlyTheIconFoldersItMade) {
    const std::vector<std::string> users = {
        dir.write("runtime/cadensor-icons-mine/keep.txt", "mine"),
        dir.write("runtime/cadensor-icons-Zz99Yy/keep.txt", "named like ours"),
        dir.write("runtime/cadensor-icons-Qq11Ww/hicolor/16x16/apps/notes.txt", "among icons"),
        dir.write("runtime/cadensor-icons-Qq11Ww/hicolor/16x16/apps/cadensor-1-symbolic.png", "png"),
        dir.write("runtime/cadensor-icons-Pp22Oo/hicolor/16x16/apps/cadensor-1-symbolic.png/inner.txt", "a folder"),
        dir.write("runtime/cadensor-icons-/keep.txt", "no name"),
        dir.write("runtime/cadensor-icons-Rr33Tt7/keep.txt", "a longer name"),
        dir.write("runtime/cadensor-icons-Ic0ns1/hicolor/22x22/apps/cadensor-3-symbolic.png", "only icons"),
        dir.write("runtime/cadensor-icons-Ic0ns1/hicolor/16x16/apps/cadensor-3-symbolic.png.part", "pn"),
        dir.write("runtime/cadensor-icons-Wr0ng1/.icon-folder", "other tray icons\n"),
        dir.write("runtime/cadensor-icons-Wr0ng1/hicolor/16x16/apps/cadensor-1-symbolic.png", "png"),
        dir.write("elsewhere/keep.txt", "behind a link"),
        dir.write("elsewhere/.icon-folder", "cadensor tray icons\n"),
    };
    fs::create_directory_symlink(dir.file("elsewhere"), runtime + "/cadensor-icons-Ln44Ks");
    fs::create_directories(runtime + "/cadensor-icons-Em9ty0");
    const std::string earlier = dir.write("runtime/cadensor-icons-Ab12Cd/hicolor/22x22/apps/cadensor-3-symbolic.png", "png");
    dir.write("runtime/cadensor-icons-Ab12Cd/hicolor/16x16/apps/cadensor-3-symbolic.png.part", "pn");
    markAsMade("runtime/cadensor-icons-Ab12Cd");

    std::string service;
    auto program = startProgram(service);
    ASSERT_FALSE(service.empty()) << "the status item never registered\n" << program->errorOutput();
    const std::string killed = iconThemePath(service);
    ASSERT_EQ(fs::path(killed).parent_path(), fs::path(runtime)) << killed;
    ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
    ASSERT_TRUE(program->waitForExit(kPatience).has_value());
    ASSERT_TRUE(fs::is_directory(killed)) << "a killed run leaves its folder";
    EXPECT_FALSE(fs::exists(earlier)) << "an earlier run's folder, held by nobody";

    program = startProgram(service);
    ASSERT_FALSE(service.empty()) << "the status item never registered\n" << program->errorOutput();
    EXPECT_FALSE(fs::exists(killed)) << "left by a run that was killed";
    EXPECT_FALSE(fs::exists(runtime + "/cadensor-icons-Ab12Cd"));
    EXPECT_TRUE(fs::is_directory(runtime + "/cadensor-icons-Em9ty0")) << "an empty folder has no mark";
    for (const std::string& file : users) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file << " went";
    }
    EXPECT_TRUE(fs::is_symlink(runtime + "/cadensor-icons-Ln44Ks"));
    ASSERT_TRUE(chooseQuit(service));
    EXPECT_TRUE(program->waitForExit(kPatience).has_value());
}

}  // namespace
