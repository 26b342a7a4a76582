// A thread GLib starts for itself, refused at the limit on processes and
// threads (a pids cgroup with no room left, or, where the machine allows no
// cgroup, GLib's own words for the refusal): the program's line and its
// status instead of GLib's trap.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "GLibThreadRefusal.h"
#include "LastWork.h"
#include "PidsCgroup.h"
#include "RunLoop.h"

namespace {

using Kind = ProcessAtLimit::Kind;

constexpr int kStatus = 75;

std::string toldLine(std::string_view thread, std::string_view reason) {
    return "example: no thread for '" + std::string(thread) + "' (" + std::string(reason) + ")";
}

gpointer nothing(gpointer) {
    return nullptr;
}

class GLibThreadRefusalDeathTest : public ::testing::TestWithParam<Kind> {
protected:
    // Each statement runs in a child forked there, so the cgroup made here
    // is removed here.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

}  // namespace

TEST_P(GLibThreadRefusalDeathTest, IsToldInTheProgramsLineAndEndsWithItsStatus) {
    std::string whyNot;
    std::unique_ptr<PidsCgroup> cgroup;
    if (GetParam() == Kind::pidsCgroup) {
        cgroup = PidsCgroup::make(whyNot);
        if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
    }
    EXPECT_EXIT(
        {
            endOnGLibThreadRefusal(toldLine, kStatus);
            if (cgroup) {
                // Below what the child has: no thread more.
                if (!cgroup->add(::getpid()) || !cgroup->limit(1)) ::_exit(1);
                g_thread_unref(g_thread_new("example worker", nothing, nullptr));
            } else {
                g_log("GLib", G_LOG_LEVEL_ERROR, "creating thread '%s': %s", "example worker",
                      "Error creating thread: Resource temporarily unavailable");
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(kStatus),
        "^example: no thread for 'example worker' \\(Resource temporarily unavailable\\)\n$");
}

namespace {

// Told on standard error, past the stream, as the handler writes its line.
void say(const std::string& text) {
    const std::string line = text + (RunLoop::isMainThread() ? ", on the main thread\n" : ", on another thread\n");
    EXPECT_EQ(::write(STDERR_FILENO, line.data(), line.size()), ssize_t(line.size()));
}

// The refused thread, once the handler has made its line there.
std::atomic<pid_t> gRefused{0};

std::string toldLineNoted(std::string_view thread, std::string_view reason) {
    gRefused = ::gettid();
    return toldLine(thread, reason);
}

// Whether the refused thread waits now (on the program's last work), as
// the kernel tells; at most a minute is given for it to get there.
bool refusedThreadWaits() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t refused = gRefused) {
            std::ifstream stat("/proc/self/task/" + std::to_string(refused) + "/stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto name = text.rfind(')');
            if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S') return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// A scene in the child: the program's last work set, threads of its own
// made while there is room, then the limit, then a refusal.
class Scene {
public:
    Scene(PidsCgroup* cgroup, double patience) : cgroup_(cgroup) {
        endOnGLibThreadRefusal(toldLineNoted, kStatus, patience);
        setLastWork([] { say("the last work"); });
    }
    // A thread of the program's that asks GLib for one once `go` is set.
    void addThreadThatIsRefused() {
        threads_.emplace_back([this] {
            while (!go_) std::this_thread::yield();
            refuse();
        });
    }
    // No room for any thread more (with a cgroup: below what the child has).
    void limit() {
        if (cgroup_ && (!cgroup_->add(::getpid()) || !cgroup_->limit(1))) ::_exit(1);
    }
    void go() { go_ = true; }
    // GLib refused a thread of its own: at the limit, or in its own words.
    void refuse() {
        if (cgroup_) {
            g_thread_unref(g_thread_new("example worker", nothing, nullptr));
        } else {
            g_log("GLib", G_LOG_LEVEL_ERROR, "creating thread '%s': %s", "example worker",
                  "Error creating thread: Resource temporarily unavailable");
        }
    }
    // The main loop takes up what is posted to it, until the end.
    void runLoop() { loop_->runUntil([] { return false; }, 60); }
    // The main thread waits on the program's threads instead.
    void join() {
        for (auto& thread : threads_) thread.join();
    }

private:
    PidsCgroup* cgroup_;
    TestRunLoop loop_;
    std::atomic<bool> go_{false};
    std::vector<std::thread> threads_;
};

constexpr double kPatience = 60;
// The line as the handler tells it, as a pattern.
#define TOLD "example: no thread for 'example worker' \\(Resource temporarily unavailable\\)\n"

}  // namespace

// Whichever thread GLib was refused on, the program's last work is done
// first, once and on the main thread, unless the main loop cannot take it
// up within the bound; the program's own last work under way is waited for
// and not done again; a refusal from inside the work ends it at once.
TEST_P(GLibThreadRefusalDeathTest, EndsOnceTheLastWorkIsDoneOnTheMainThread) {
    struct Case {
        const char* what;
        double patience;
        void (*scene)(Scene& scene);
        const char* told;
    };
    const Case cases[] = {
        {"refused on another thread", kPatience,
         [](Scene& scene) {
             scene.addThreadThatIsRefused();
             scene.limit();
             scene.go();
             scene.runLoop();
         },
         "^" TOLD "the last work, on the main thread\n$"},
        {"refused on the main thread", kPatience,
         [](Scene& scene) {
             scene.limit();
             scene.refuse();
         },
         "^" TOLD "the last work, on the main thread\n$"},
        {"refused on two threads at once", kPatience,
         [](Scene& scene) {
             scene.addThreadThatIsRefused();
             scene.addThreadThatIsRefused();
             scene.limit();
             scene.go();
             scene.runLoop();
         },
         "^(" TOLD ")+the last work, on the main thread\n(" TOLD ")?$"},
        {"refused while the main thread waits on the refused one", 0.2,
         [](Scene& scene) {
             scene.addThreadThatIsRefused();
             scene.limit();
             scene.go();
             scene.join();
         },
         "^" TOLD "$"},
        {"refused while the program's own last work is under way", kPatience,
         [](Scene& scene) {
             scene.addThreadThatIsRefused();
             scene.limit();
             doLastWork([&] {
                 scene.go();
                 if (refusedThreadWaits()) say("the program's own last work");
             });
             scene.runLoop();
         },
         "^" TOLD "the program's own last work, on the main thread\n$"},
        {"refused inside the last work", kPatience,
         [](Scene& scene) {
             scene.limit();
             doLastWork([&] {
                 say("begun");
                 scene.refuse();
                 say("finished");
             });
         },
         "^begun, on the main thread\n" TOLD "$"},
    };
    std::unique_ptr<PidsCgroup> cgroup;
    if (GetParam() == Kind::pidsCgroup) {
        std::string whyNot;
        cgroup = PidsCgroup::make(whyNot);
        if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                Scene scene(cgroup.get(), c.patience);
                c.scene(scene);
                ::_exit(0);
            },
            ::testing::ExitedWithCode(kStatus), c.told);
    }
}

#undef TOLD

INSTANTIATE_TEST_SUITE_P(Kinds, GLibThreadRefusalDeathTest, ::testing::Values(Kind::pidsCgroup, Kind::injected),
                         [](const auto& info) { return kindName(info.param); });

// GLib's other fatal errors are not ours to tell: they end the program as
// GLib ends it.
TEST(GLibFatalErrorDeathTest, OtherThanARefusedThreadEndsAsGLibEndsIt) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            endOnGLibThreadRefusal(toldLine, kStatus);
            g_log("GLib", G_LOG_LEVEL_ERROR, "%s", "creating nothing: the example's own error");
        },
        ::testing::KilledBySignal(SIGTRAP), "GLib-ERROR.*creating nothing: the example's own error");
}
