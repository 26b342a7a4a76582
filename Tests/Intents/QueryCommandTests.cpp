// `cadensor query` in a process of its own against the actions' service,
// which owns the application's name on the test's bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CLLocationManager.h"
#include "IntentsTestSupport.h"
#include "NSRunningApplication.h"
#include "OtherUser.h"
#include "QueryCommand.h"

// The process environment, copied into the query child with its bus address replaced.
extern char** environ;

using namespace intentstest;

namespace {

// status stays -1 unless the child was spawned and exited normally.
struct QueryRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the query command as a child process that this process's service answers.
class QueryCommandTest : public IntentsServiceTest {
protected:
    void SetUp() override {
        IntentsServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The service connection takes the application's well-known name, which the query command
        // looks for.
        ASSERT_TRUE(serviceBus->requestName(ApplicationInstance::busName));
    }
    void TearDown() override {
        // SetUp may have stopped before connecting, hence the check.
        if (serviceBus) serviceBus->releaseName(ApplicationInstance::busName);
        IntentsServiceTest::TearDown();
    }

    // Runs the query (as `user` when given) with the session bus at
    // `busAddress` (the test's by default), turning this process's loop,
    // which answers it, until it ends.
    QueryRun query(const std::vector<std::string>& arguments, std::optional<std::string> busAddress = std::nullopt,
                   std::optional<int> user = std::nullopt, const std::vector<std::string>& program = {QUERY_PROBE}) {
        QueryRun run;
        int out[2], err[2];
        // O_CLOEXEC keeps the pipe ends out of the child. The child gets only the dup2 copies on
        // descriptors 1 and 2, which dup2 leaves without that flag.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
        // The chosen bus address comes first and any inherited one is left out, so the child sees
        // exactly one.
        std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + busAddress.value_or(address())};
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.push_back(*e);
        }
        std::vector<std::string> argv = program;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // asUser rewrites the command line to run it as that user.
        if (user) argv = asUser(*user, argv);
        std::vector<char*> args, envp;
        // data() on the non-const strings gives char*; argv and env stay alive until the spawn is
        // done.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so the first item of program must be a path.
        int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The parent's write ends were closed just above, so end of file arrives once the child
        // exits. After a failed spawn both pipes count as closed, and the wait below ends at once.
        bool outOpen = r == 0, errOpen = r == 0;
        // Polls with a zero timeout and reads only what is ready, so draining never blocks; this
        // process's loop must keep turning, because it is what answers the child's query. A read
        // of 0 at end of file, or an error, marks the pipe closed.
        auto drain = [](int fd, bool& open, std::string& into) {
            if (!open) return;
            pollfd pfd{fd, POLLIN, 0};
            while (::poll(&pfd, 1, 0) > 0) {
                char chunk[512];
                ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0) {
                    open = false;
                    return;
                }
                into.append(chunk, std::size_t(n));
            }
        };
        // Turns the loop for up to 40 seconds, until both pipes reach end of file.
        EXPECT_TRUE(loop->runUntil(
            [&] {
                drain(out[0], outOpen, run.out);
                drain(err[0], errOpen, run.err);
                return !outOpen && !errOpen;
            },
            40.0));
        ::close(out[0]);
        ::close(err[0]);
        // No child to reap when the spawn failed.
        if (r != 0) return run;
        int status = 0;
        // Only a normal exit sets status; death by a signal leaves -1.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
        return run;
    }
};

}  // namespace

// Exit status 0 is an answer, 1 an action's error, and 2 a wrong use or a missing value. The tab
// and newline in E's title come out as spaces, which keeps one trigger per line with a tab between
// id and title. Ids given to focus-triggers follow list order, and unknown ones drop out.
TEST_F(QueryCommandTest, PrintsTheAnswersAndTheirTextsWithTheirExitStatus) {
    auto applications = std::make_shared<SimulatedRunningApplications>();
    ScopedRunningApplicationsBackend running(applications);
    applications->launch("org.example.Notes", "Notes");
    // A denied location makes "sun Sunrise" end with the date error and status 1.
    ScopedLocationBackend location(std::make_shared<SimulatedLocationService>(SimulatedLocationService::Denied{}));
    useTriggers({focusTrigger("A", "Work", true, true, false), focusTrigger("D", "Any focus", true, true, true),
                 focusTrigger("E", "Deep\twork\nlate", true, true, false)});

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"dark-mode"}, 0, "false\n", ""},
        {{"app-running", "notes"}, 0, "true\n", ""},
        {{"app-running", "org.example.notes"}, 0, "false\n", ""},
        {{"app-running"}, 2, "", "App Name or Bundle ID please?\n"},
        {{"device"}, 2, "", "Device name please?\n"},
        {{"sun"}, 2, "", "Sunrise or Sunset please?\n"},
        {{"sun", "Sunrise"},
         1,
         "",
         "Error. Can't calculate date. Please check the location access settings for Cadensor.\n"},
        {{"focus-triggers"}, 0, "A\tWork\nD\tAny focus\nE\tDeep work late\n", ""},
        {{"focus-triggers", "D", "A", "x"}, 0, "A\tWork\nD\tAny focus\n", ""},
        {{"focus-filter", "A"}, 0, "", ""},
        {{"focus-filter"}, 0, "", ""},
        {{"webcam", "now"}, 2, "", "cadensor query: webcam takes no argument\n"},
        {{"device", "a", "b"}, 2, "", "cadensor query: device takes one argument, <name>\n"},
        {{"device", std::string(5000, 'x')},
         2,
         "",
         "cadensor query: device takes <name>; the argument given is longer than 4096 bytes\n"},
    };
    for (const Case& c : cases) {
        // Only 20 characters of the second argument go into the trace, which keeps the
        // 5000-character case readable.
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1].substr(0, 20) : ""));
        QueryRun run = query(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // The focus filter's run went to the engine.
    ASSERT_TRUE(loop->runUntil([&] { return events->runCalls().size() == 1; }));
}

TEST_F(QueryCommandTest, HelpListsTheActionsAndWrongUseSaysSo) {
    // Help goes to stdout with status 0; each action sits on a line after two spaces and is
    // followed by a space.
    QueryRun help = query({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* action : {"webcam", "device <name>", "dark-mode", "app-running <name-or-bundle>",
                               "sun <Sunrise|Sunset>", "focus-triggers [id...]", "focus-filter [id]"}) {
        EXPECT_NE(help.out.find("  " + std::string(action) + " "), std::string::npos) << action << "\n" << help.out;
    }
    // No action and an unknown action both end with status 2 and the usage on stderr.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{}, {"bogus"}}) {
        QueryRun run = query(wrong);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: cadensor query <action> [argument]"), std::string::npos) << run.err;
    }
}

TEST_F(QueryCommandTest, AnArgumentThatIsNotUTF8OrTooLongIsAWrongArgument) {
    // One byte over QueryCommand's limit; the messages give the limit as 4096 bytes.
    const std::string tooLong(QueryCommand::maximumArgumentBytes + 1, 'x');
    struct Case {
        std::vector<std::string> arguments;
        const char* said;
    };
    // Each argument is either bytes that are not valid UTF-8 or longer than the limit; the message
    // names the action's argument form.
    const Case cases[] = {
        {{"device", "Caf\xe9"}, "device takes <name>; the argument given is not UTF-8"},
        {{"app-running", tooLong}, "app-running takes <name-or-bundle>; the argument given is longer than 4096 bytes"},
        {{"sun", "\xc3"}, "sun takes <Sunrise|Sunset>; the argument given is not UTF-8"},
        {{"focus-filter", tooLong}, "focus-filter takes [id]; the argument given is longer than 4096 bytes"},
        {{"focus-triggers", "A", "\xff"}, "focus-triggers takes [id...]; the argument given is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        QueryRun run = query(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("cadensor query: ") + c.said + "\n");
    }
    // Turns the loop briefly, so any run the command caused would have arrived.
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(events->runCalls().empty()) << "nothing reached the application";
}

// The sun action has two modes; any other word is a wrong use, told before
// the application is asked (which would answer with the sunset).
TEST_F(QueryCommandTest, ASunModeOtherThanSunriseOrSunsetIsAWrongArgument) {
    // These run the full command, with "query" first, instead of the probe. The mode is checked
    // before the application is asked, so no location error appears; the last mode's leading
    // control bytes must not reach stderr as they are.
    for (const std::string mode : {"Noon", "sunrise", "Sunset ", "", "\xE2\x80\xAE" "esirnuS"}) {
        SCOPED_TRACE(mode);
        QueryRun run = query({"query", "sun", mode}, std::nullopt, std::nullopt, {CADENSOR_COMMAND});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("cadensor query: sun takes Sunrise or Sunset, not \"", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("Usage: cadensor query <action> [argument]"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("location"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\xE2\x80\xAE"), std::string::npos) << "a bidirectional control reached stderr raw";
    }
}

// The focus filter runs with the id of a focus trigger, enabled or not;
// any other word is a wrong use, told with the usage, and fires nothing.
// The filter's own fallback (an id of no focus trigger fires none) stays.
TEST_F(QueryCommandTest, AFocusFilterIdOfNoFocusTriggerIsAWrongArgument) {
    // A and B are focus triggers, with B disabled; T is a workspace trigger.
    useTriggers({focusTrigger("A", "Work", true, true, false), focusTrigger("B", "Off", false, true, false),
                 ShortcutData{.id = "T",
                              .name = "Wake",
                              .shortcutID = "Home/Lamp",
                              .lastRun = {},
                              .enabled = true,
                              .type = SD::Workspace{.event = SD::Workspace::Event::wake},
                              .runWhenLocked = {}}});
    struct Case {
        std::string id;
        int status;
    };
    // Only an exact id of a focus trigger is taken: other letter case, a trailing space, the
    // workspace trigger T and a prefixed control all give status 2. The disabled B is accepted
    // but, as the filter's own rule has it, fires nothing.
    const Case cases[] = {{"nope", 2}, {"a", 2}, {"A ", 2}, {"T", 2}, {"\xE2\x80\xAE" "A", 2}, {"B", 0}, {"A", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QueryRun run = query({"query", "focus-filter", c.id}, std::nullopt, std::nullopt, {CADENSOR_COMMAND});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err.rfind("cadensor query: focus-filter takes the id of a focus trigger (see focus-triggers), "
                                "not \"",
                                0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find("Usage: cadensor query <action> [argument]"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\xE2\x80\xAE"), std::string::npos) << "a bidirectional control reached stderr raw";
    }
    // Only the enabled focus trigger fired, once.
    ASSERT_TRUE(loop->runUntil([&] { return !events->runCalls().empty(); }));
    // After A's run has come, the loop turns 0.1 seconds more to catch any late run.
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(events->runCalls().size(), 1u);
}

// An argument far longer than a command line takes (a program calling the
// command in its own process): refused where it lies, never copied.
TEST(QueryCommandArgument, AHundredMegabyteArgumentIsRefusedBeforeItIsCopied) {
    // The forked child measures its own peak memory, so no other test's allocations count.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Measured in a process of its own, whose peak is this test's alone.
        std::string huge(std::size_t(100) << 20, 'x');
        // Taken after huge is built, so the difference counts only what run adds.
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        // Both output streams go to /dev/null.
        std::FILE* sink = std::fopen("/dev/null", "w");
        const int status = QueryCommand::run({"device", huge}, sink, sink);
        ::getrusage(RUSAGE_SELF, &after);
        // On Linux ru_maxrss is in kibibytes, so 8 * 1024 is 8 MiB. Exit code 1 means the argument
        // was not refused with needsValue, 2 that the peak grew by more than that, and 0 that
        // neither happened.
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        ::_exit(status != QueryCommand::needsValue ? 1 : grownKiB > 8 * 1024 ? 2 : 0);
    }
    int status = 0;
    // A child ended by a signal fails the WIFEXITED check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "not refused as a wrong argument";
    EXPECT_NE(WEXITSTATUS(status), 2) << "copied: the process grew by more than 8 MiB";
}

// Anyone may own the name on a bus other users share: a process of another
// user holding it is not asked, and its answers are never printed.
TEST_F(QueryCommandTest, ANameHeldByAnotherUsersProcessIsNotAsked) {
    CADENSOR_REQUIRE_OTHER_USER();
    // A bus that processes of other users may join.
    AnyUserBus shared;
    // The other user's process owns the application's name on that bus and prints "owned" once it
    // does.
    ChildProcess squatter(asUser(kOtherUser, {NAME_SQUATTER}), {"DBUS_SESSION_BUS_ADDRESS=" + shared.address()});
    ASSERT_EQ(squatter.readLine(), std::optional<std::string>("owned"));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"dark-mode"}, {"focus-triggers"}, {"device", "Stick"}}) {
        SCOPED_TRACE(arguments.front());
        // The query ends with status 3, with the owner's user id in the message and nothing from
        // that process on stdout.
        QueryRun run = query(arguments, shared.address());
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "cadensor query: Cadensor is not running (org.cadensor.Cadensor on the session bus belongs to a "
                  "process of user 65534, not asked)\n");
    }
}

TEST_F(QueryCommandTest, WithoutARunningApplicationItSaysSoAndEndsWithThree) {
    // With the name released, nobody owns it on the test bus.
    serviceBus->releaseName(ApplicationInstance::busName);
    TempDir nowhere;
    struct Case {
        const char* name;
        std::optional<std::string> address;
        const char* text;
    };
    // The second address points at a socket path in an empty folder, so the connection fails; only
    // the start of that message is fixed.
    const Case cases[] = {
        {"nobody owns the name", std::nullopt,
         "cadensor query: Cadensor is not running (nobody owns org.cadensor.Cadensor on the session bus)\n"},
        {"no session bus", "unix:path=" + nowhere.file("bus"),
         "cadensor query: Cadensor is not running (no session bus: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRun run = query({"dark-mode"}, c.address);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.text, 0), 0u) << run.err;
    }
}

TEST_F(QueryCommandTest, AnotherUserIsRefusedAndFiresNothing) {
    CADENSOR_REQUIRE_OTHER_USER();
    AnyUserBus shared;
    auto bus = shared.connect();
    ASSERT_TRUE(bus);
    std::string error;
    // The same engine is published again on the shared bus, under the application's name there.
    auto sharedService = IntentsService::publish(bus, engine, ApplicationInstance::objectPath, &error);
    ASSERT_TRUE(sharedService) << error;
    ASSERT_TRUE(bus->requestName(ApplicationInstance::busName));
    useTriggers({focusTrigger("A", "Work", true, true, false)});

    // Another user's query does not take our application for its own.
    const std::string notTheirs = "cadensor query: Cadensor is not running (org.cadensor.Cadensor on the session bus "
                                  "belongs to a process of user " + std::to_string(::geteuid()) + ", not asked)\n";
    // Run as the other user, the query sees the name owned by this process's effective user, not
    // by its own user, and stops with status 3.
    QueryRun theirs = query({"dark-mode"}, shared.address(), kOtherUser);
    EXPECT_EQ(theirs.status, 3);
    EXPECT_EQ(theirs.out, "");
    EXPECT_EQ(theirs.err, notTheirs);

    // Asked all the same: a query, the entities, the filter, and a name
    // action without its name are refused.
    const std::string refused =
        "Error org.freedesktop.DBus.Error.AccessDenied: only the user running the application can use its actions";
    struct Call {
        std::vector<std::string> method;
        std::string answer;
    };
    // These calls go straight through dbus-send as the other user, bypassing the query command.
    // Each is refused, yet the too-long id is refused for its length first.
    const Call calls[] = {
        {{"DarkModeEnabled"}, refused},
        {{"FocusTriggers"}, refused},
        {{"FocusTriggerEntities", "array:string:A"}, refused},
        {{"RunFocusFilter", "string:A"}, refused},
        {{"AppRunning"}, refused},
        // Arguments are still checked first.
        {{"RunFocusFilter", "string:" + std::string(5000, 'x')},
         "Error org.freedesktop.DBus.Error.InvalidArgs: the trigger id is longer than 4096 bytes"},
    };
    for (const auto& [call, answer] : calls) {
        SCOPED_TRACE(call.front());
        std::vector<std::string> argv{kDbusSendPath, "--bus=" + shared.address(), "--print-reply",
                                      "--dest=" + std::string(ApplicationInstance::busName),
                                      ApplicationInstance::objectPath,
                                      std::string(IntentsService::interfaceName) + "." + call.front()};
        argv.insert(argv.end(), call.begin() + 1, call.end());
        ChildProcess stranger(asUser(kOtherUser, argv), {}, 2);
        std::optional<std::string> line;
        // readLine with a 5 ms wait inside runUntil lets this loop turn between reads, since this
        // loop serves the call that dbus-send waits on.
        EXPECT_TRUE(loop->runUntil([&] { return (line = stranger.readLine(0.005)).has_value(); }, 20.0));
        EXPECT_EQ(line, std::optional<std::string>(answer));
    }
    // Our own user on the same bus is served; its run is the only one.
    QueryRun own = query({"focus-filter", "A"}, shared.address());
    EXPECT_EQ(own.status, 0) << own.err;
    ASSERT_TRUE(loop->runUntil([&] { return !events->runCalls().empty(); }));
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(events->runCalls().size(), 1u);
    // Frees the name on the shared bus before the bus goes.
    bus->releaseName(ApplicationInstance::busName);
}
