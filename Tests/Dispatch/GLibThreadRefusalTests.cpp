// A thread GLib starts for itself, refused at the limit on processes and
// threads (a pids cgroup with no room left, or, where the machine allows no
// cgroup, GLib's own words for the refusal): the program's line and its
// status instead of GLib's trap.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "GLibThreadRefusal.h"
#include "PidsCgroup.h"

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
