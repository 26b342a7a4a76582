/*
 * Checks PortalFileChooser against FakeFileChooserPortal on a private bus that BusTest provides.
 * One plain test feeds urlOfURI a table of URIs and the paths they should give. The fixture's
 * tests open a request with chooser->open and drive the fake portal through respond(), its Options
 * or a stranger's connection. They then run the bus loop until the callback stores its Answer.
 * Each fixture test starts its own portal, so that portal's Options set what the chooser meets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BusTest.h"
#include "FakeFileChooserPortal.h"
#include "PortalFileChooser.h"
#include "TempDir.h"

namespace {

class PortalFileChooserTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // Stops here if the base setup failed, before connect is reached.
        if (HasFatalFailure()) return;
        // Creates "My Folder", which the answers name as My%20Folder.
        std::filesystem::create_directories(folder);
        bus = connect();
        chooser = std::make_shared<PortalFileChooser>(bus);
    }

    // Opens a folder request and returns once the portal has it.
    void openFolderRequest(FakeFileChooserPortal& portal) {
        // Cleared so an answer left from an earlier round cannot end the wait.
        answer.reset();
        const std::size_t before = portal.requests().size();
        chooser->open({.title = "Watch", .directory = true, .multiple = false, .currentFolder = dir.path()},
                      [this](PortalFileChooser::Answer given) { answer = std::move(given); });
        // Requests accumulate across rounds in one portal, so the count is taken from before. The
        // wait ends on a new request, or on an answer that arrives first, as with answerAtOnce or
        // an error reply.
        ASSERT_TRUE(loop->runUntil([&] { return portal.requests().size() > before || answer; }));
    }

    void waitForAnswer() { ASSERT_TRUE(loop->runUntil([&] { return answer.has_value(); })); }

    // dir is declared before folder because folder is initialized from dir.file; members are
    // initialized in declaration order.
    TempDir dir;
    std::string folder = dir.file("My Folder");
    std::shared_ptr<dbus::Bus> bus;
    std::shared_ptr<PortalFileChooser> chooser;
    std::optional<PortalFileChooser::Answer> answer;
};

}  // namespace

// The portal's answer is a URI from another program: only local folders
// that exist now come through, whatever its bytes.
TEST(PortalFileChooserURI, OnlyFileURIsOfExistingFoldersAreAccepted) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a b"));
    // A name holding the byte 0xFF, which is not valid UTF-8, checks that a percent-escape decodes
    // to the raw byte.
    std::filesystem::create_directories(dir.file("caf\xff"));
    const std::string file = dir.write("notes.txt", "x");
    struct Case {
        std::string uri;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"file://" + dir.file("a%20b"), dir.file("a b")},
        {"file://localhost" + dir.file("a%20b"), dir.file("a b")},
        {"FILE://" + dir.file("a b"), dir.file("a b")},
        {"file://" + dir.file("caf%FF"), dir.file("caf\xff")},
        {"file://" + dir.file("caf%ff"), dir.file("caf\xff")},
        {"file://elsewhere" + dir.file("a%20b"), std::nullopt},
        {"https://example.org" + dir.file("a%20b"), std::nullopt},
        {"file:" + dir.file("a%20b"), std::nullopt},
        {"file://" + dir.file("a%2"), std::nullopt},
        {"file://" + dir.file("a%zzb"), std::nullopt},
        {"file://" + dir.file("a%00b"), std::nullopt},
        {"file://" + dir.file("a%20b") + "?x=1", std::nullopt},
        {"file://" + dir.file("a%20b") + "#top", std::nullopt},
        {"file://" + file, std::nullopt},
        {"file://" + dir.file("missing"), std::nullopt},
        {"", std::nullopt},
        {"file://", std::nullopt},
        {"file:///" + std::string(20000, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.substr(0, 120));
        // With the second argument true only folders pass, so the regular file is rejected here
        // but accepted below with false.
        auto url = PortalFileChooser::urlOfURI(c.uri, true);
        // ASSERT, so a mismatch stops before c.path is dereferenced.
        ASSERT_EQ(url.has_value(), c.path.has_value());
        if (url) {
            EXPECT_EQ(url->path(), *c.path);
        }
    }
    // A file panel takes files too.
    EXPECT_TRUE(PortalFileChooser::urlOfURI("file://" + file, false));
}

TEST_F(PortalFileChooserTest, AsksForAFolderAndHearsTheChoice) {
    FakeFileChooserPortal portal(address());
    ASSERT_TRUE(portal.started());
    openFolderRequest(portal);
    auto requests = portal.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Watch");
    EXPECT_TRUE(requests[0].directory);
    EXPECT_FALSE(requests[0].multiple);
    // modal is expected true although the options given to open have no such field.
    EXPECT_TRUE(requests[0].modal);
    EXPECT_FALSE(requests[0].handleToken.empty());
    // The recorded current folder is the path followed by one terminating NUL byte.
    EXPECT_EQ(requests[0].currentFolder, dir.path() + std::string(1, '\0'));
    EXPECT_FALSE(answer);

    // Code 0 with two URIs: the missing folder is dropped, and only My Folder remains, decoded
    // from %20.
    portal.respond({0, {"file://" + dir.file("My%20Folder"), "file://" + dir.file("nothing-here")}});
    waitForAnswer();
    EXPECT_EQ(answer->outcome, PortalFileChooser::Outcome::chosen);
    ASSERT_EQ(answer->urls.size(), 1u);
    EXPECT_EQ(answer->urls[0].path(), folder);
    // The chooser keeps no pending request once it has delivered the answer.
    EXPECT_EQ(chooser->pendingCount(), 0u);

    // Cancelled in the dialog, or an answer with nothing usable.
    for (const FakeFileChooserPortal::Answer& given : {FakeFileChooserPortal::Answer{1, {}}, FakeFileChooserPortal::Answer{0, {"file:///nowhere"}}}) {
        openFolderRequest(portal);
        portal.respond(given);
        waitForAnswer();
        // Code 1, and code 0 with no usable URI, both come out as cancelled with no urls.
        EXPECT_EQ(answer->outcome, PortalFileChooser::Outcome::cancelled);
        EXPECT_TRUE(answer->urls.empty());
    }
}

// A quick portal answers before its reply to the call: we listen first.
TEST_F(PortalFileChooserTest, AnAnswerBeforeTheReplyIsHeard) {
    // The Response comes before the reply, so the chooser must already be listening; here
    // openFolderRequest ends on the answer itself.
    FakeFileChooserPortal portal(address(), {.answerAtOnce = FakeFileChooserPortal::Answer{0, {"file://" + dir.file("My%20Folder")}}});
    ASSERT_TRUE(portal.started());
    openFolderRequest(portal);
    waitForAnswer();
    EXPECT_EQ(answer->outcome, PortalFileChooser::Outcome::chosen);
    ASSERT_EQ(answer->urls.size(), 1u);
    EXPECT_EQ(answer->urls[0].path(), folder);
}

// Anyone on the bus can send a Response to our request's path; only the
// portal's counts.
TEST_F(PortalFileChooserTest, AResponseFromAnotherConnectionIsIgnored) {
    FakeFileChooserPortal portal(address());
    ASSERT_TRUE(portal.started());
    openFolderRequest(portal);
    auto stranger = connect();
    const auto request = portal.requests().back();
    // The stranger targets our unique name and the real handle, so only the sender can tell this
    // signal from the portal's.
    FakeFileChooserPortal::sendResponseAs(stranger->native(), bus->uniqueName(), request.handle,
                               {0, {"file://" + dir.file("My%20Folder")}});
    // Drains first so that the check below sees a message the chooser has processed, not one still
    // in transit.
    drain(*stranger, *bus);
    EXPECT_FALSE(answer);
    portal.respond({1, {}});
    waitForAnswer();
    EXPECT_EQ(answer->outcome, PortalFileChooser::Outcome::cancelled);
}

TEST_F(PortalFileChooserTest, WithoutAPortalTheAnswerIsUnavailable) {
    // Covers both a bus where no portal owns the name and no bus at all.
    for (auto& candidate : {chooser, std::make_shared<PortalFileChooser>(nullptr)}) {
        answer.reset();
        bool returned = false;
        candidate->open({.title = "", .directory = true, .multiple = false, .currentFolder = std::nullopt}, [&](PortalFileChooser::Answer given) {
            // returned is set only after open returns, so this fails if the callback runs inside
            // open.
            EXPECT_TRUE(returned);
            answer = std::move(given);
        });
        returned = true;
        waitForAnswer();
        EXPECT_EQ(answer->outcome, PortalFileChooser::Outcome::unavailable);
    }
}

// A portal that fails answers with another program's error text, of
// several lines, perhaps a traceback: told as one line of ours, cut to the
// line that says what went wrong.
TEST_F(PortalFileChooserTest, APortalsErrorIsToldInOneLineOfOurOwn) {
    struct Case {
        const char* what;
        FakeFileChooserPortal::Options options;
        std::string told;
    };
    const Case cases[] = {
        {"several lines",
         {.failWith = "backend failed:\n  no file chooser\r\n\tfor this desktop\n"},
         "cadensor: the desktop portal's file chooser did not open (org.freedesktop.DBus.Error.Failed: backend "
         "failed:)\n"},
        {"no file chooser, and the far side's traceback", FakeFileChooserPortal::withoutAFileChooser(),
         "cadensor: the desktop portal's file chooser did not open (org.freedesktop.DBus.Error.UnknownMethod: "
         "dbus.exceptions.UnknownMethodException: org.freedesktop.DBus.Error.UnknownMethod: Unknown method: OpenFile "
         "is not a valid method of interface org.freedesktop.portal.FileChooser)\n"},
        {"a traceback and nothing after it",
         {.failWith = "Traceback (most recent call last):\n  File \"x\"\n"},
         "cadensor: the desktop portal's file chooser did not open (org.freedesktop.DBus.Error.Failed: Traceback "
         "(most recent call last):)\n"},
        {"controls in its one line",
         {.failWith = "no \x1b[31mchooser\x1b[0m"},
         "cadensor: the desktop portal's file chooser did not open (org.freedesktop.DBus.Error.Failed: no "
         "\\u001B[31mchooser\\u001B[0m)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileChooserPortal portal(address(), c.options);
        ASSERT_TRUE(portal.started());
        answer.reset();
        // Capture starts just before open, so told holds only what this case prints.
        testing::internal::CaptureStderr();
        chooser->open({.title = "Watch", .directory = true, .multiple = false, .currentFolder = dir.path()},
                      [this](PortalFileChooser::Answer given) { answer = std::move(given); });
        waitForAnswer();
        const std::string told = testing::internal::GetCapturedStderr();
        // A failed OpenFile gives the same outcome as having no portal.
        EXPECT_EQ(answer->outcome, PortalFileChooser::Outcome::unavailable);
        EXPECT_EQ(told, c.told);
    }
}
