/*
 * Makes a throwaway cgroup with the pids controller below the test process's own cgroup, on v2 or
 * v1, to cap how many tasks its members may have. PidsCgroup::make tries each mounted hierarchy
 * offering pids in turn and gathers why each one failed; limit writes pids.max, current and
 * refusals read pids.current and pids.events, and the destructor lifts the cap, moves the members
 * back to the parent and removes the folder. ProcessAtLimit either puts the test process itself in
 * such a cgroup at a cap of 1 or holds a ScopedStartRefusal. startInside starts a program behind a
 * shell that blocks on a FIFO until the shell is in the cgroup with its cap set.
 */
#include "PidsCgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// One write: a short write counts as failure, and errno is saved before close can change it, so
// whyNot carries the kernel's reason for a refused value.
bool writeText(const std::string& path, const std::string& text, std::string* whyNot = nullptr) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (whyNot) *whyNot = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error = errno;
    ::close(fd);
    if (written == ssize_t(text.size())) return true;
    if (whyNot) *whyNot = "cannot write \"" + text + "\" to " + path + ": " + std::strerror(error);
    return false;
}

// A file that cannot be opened yields an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Example: "cpu pids\n" split on ' ' gives "cpu" and "pids\n", trimmed to "pids", so true.
bool hasWord(const std::string& text, const std::string& word, char separator) {
    std::istringstream words(text);
    for (std::string each; std::getline(words, each, separator);) {
        while (!each.empty() && (each.back() == '\n' || each.back() == ' ')) each.pop_back();
        if (each == word) return true;
    }
    return false;
}

// The test's own cgroup in the v2 hierarchy ("0::/path") or in the v1 pids
// one ("N:pids,...:/path"), as /proc/self/cgroup names it.
std::optional<std::string> ownCgroup(bool v2) {
    std::istringstream lines(readText("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // Example: "0::/user.slice/x" has first 1, second 2 and no controllers, so v2 returns
        // "/user.slice/x"; "5:pids:/a" matches for v1 and returns "/a".
        const bool matches =
            v2 ? line.substr(0, first) == "0" && controllers.empty() : hasWord(controllers, "pids", ',');
        if (matches) return line.substr(second + 1);
    }
    return std::nullopt;
}

struct Hierarchy {
    std::string mountPoint;
    bool v2 = false;
};

// The mounted hierarchies that offer the pids controller, v2 first.
std::vector<Hierarchy> pidsHierarchies() {
    std::vector<Hierarchy> v2;
    std::vector<Hierarchy> v1;
    std::istringstream mounts(readText("/proc/self/mounts"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string device, mountPoint, type, options;
        fields >> device >> mountPoint >> type >> options;
        // The controllers are read at the mount's root; v2 mounts go first, so they are tried
        // first.
        if (type == "cgroup2" && hasWord(readText(mountPoint + "/cgroup.controllers"), "pids", ' ')) {
            v2.push_back({mountPoint, true});
        } else if (type == "cgroup" && hasWord(options, "pids", ',')) {
            v1.push_back({mountPoint, false});
        }
    }
    v2.insert(v2.end(), v1.begin(), v1.end());
    return v2;
}

}  // namespace

std::unique_ptr<PidsCgroup> PidsCgroup::make(std::string& whyNot) {
    // Numbers each call, so with the pid every folder name is new within one run.
    static std::atomic<int> made{0};
    const std::vector<Hierarchy> hierarchies = pidsHierarchies();
    if (hierarchies.empty()) {
        whyNot = "no cgroup hierarchy with the pids controller is mounted";
        return nullptr;
    }
    std::string reasons;
    for (const Hierarchy& hierarchy : hierarchies) {
        const std::string kind = hierarchy.v2 ? "cgroup v2 at " : "cgroup v1 pids at ";
        auto fail = [&](const std::string& why) {
            reasons += (reasons.empty() ? "" : "; ") + kind + hierarchy.mountPoint + ": " + why;
        };
        const std::optional<std::string> own = ownCgroup(hierarchy.v2);
        if (!own) {
            fail("this process is in none of its cgroups");
            continue;
        }
        // The root cgroup "/" maps to the mount point itself.
        const std::string home = hierarchy.mountPoint + (*own == "/" ? "" : *own);
        std::string why;
        // A v2 child has the controller only when its parent hands it down.
        if (hierarchy.v2 && !hasWord(readText(home + "/cgroup.subtree_control"), "pids", ' ') &&
            !writeText(home + "/cgroup.subtree_control", "+pids", &why)) {
            fail(why);
            continue;
        }
        // Example: pid 4242 on the third call gives home + "/cadensor-test-4242-2".
        const std::string path =
            home + "/cadensor-test-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1));
        if (::mkdir(path.c_str(), 0755) != 0) {
            fail("cannot make " + path + ": " + std::strerror(errno));
            continue;
        }
        std::unique_ptr<PidsCgroup> cgroup(new PidsCgroup(path, home));
        // Writing "max" checks that pids.max exists and takes writes; on continue the object's
        // destructor still tries to remove the folder.
        if (!cgroup->limit(std::nullopt)) {
            fail(path + " has no pids.max to write");
            continue;
        }
        return cgroup;
    }
    // Set only when every hierarchy failed, the reasons joined by "; ".
    whyNot = reasons;
    return nullptr;
}

PidsCgroup::~PidsCgroup() {
    limit(std::nullopt);
    // Processes that end leave it only once reaped: a few tries.
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::istringstream processes(readText(path_ + "/cgroup.procs"));
        // Each listed pid is written to the parent's cgroup.procs, moving it out so the folder can
        // empty.
        for (std::string pid; processes >> pid;) writeText(home_ + "/cgroup.procs", pid);
        if (::rmdir(path_.c_str()) == 0 || errno != EBUSY) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool PidsCgroup::add(pid_t pid) {
    return writeText(path_ + "/cgroup.procs", std::to_string(pid));
}

bool PidsCgroup::limit(std::optional<int> tasks) {
    // No value writes "max", which lifts the cap.
    return writeText(path_ + "/pids.max", tasks ? std::to_string(*tasks) : "max");
}

int PidsCgroup::current() const {
    const std::string text = readText(path_ + "/pids.current");
    // Example: "3\n" gives 3; an unreadable file gives -1.
    return text.empty() ? -1 : std::stoi(text);
}

int PidsCgroup::refusals() const {
    std::istringstream events(readText(path_ + "/pids.events"));
    for (std::string key, value; events >> key >> value;) {
        // The "max" line of pids.events counts the task starts the cap refused; -1 when no such
        // line is read.
        if (key == "max") return std::stoi(value);
    }
    return -1;
}

std::unique_ptr<ProcessAtLimit> ProcessAtLimit::make(Kind kind, std::string& whyNot) {
    std::unique_ptr<ProcessAtLimit> limit(new ProcessAtLimit());
    // The injected kind needs no cgroup and cannot fail.
    if (kind == Kind::injected) {
        limit->refusal_ = std::make_unique<ScopedStartRefusal>();
        return limit;
    }
    std::string why;
    limit->cgroup_ = PidsCgroup::make(why);
    if (!limit->cgroup_) {
        whyNot = "no pids cgroup can be made here: " + why;
        return nullptr;
    }
    // Moves the test process itself; on any failure below, returning null destroys `limit` and its
    // cgroup, whose destructor moves this process back to home.
    if (!limit->cgroup_->add(::getpid())) {
        whyNot = "cannot move this process into " + limit->cgroup_->path();
        return nullptr;
    }
    // Below what it has: no thread or process more, whatever ends meanwhile.
    if (!limit->cgroup_->limit(1)) {
        whyNot = "cannot limit " + limit->cgroup_->path();
        return nullptr;
    }
    return limit;
}

std::unique_ptr<AgentProcess> startInside(PidsCgroup& cgroup, int room, const std::string& folder,
                                          const std::string& program, const std::vector<std::string>& environment,
                                          const std::vector<std::string>& arguments, std::string& whyNot) {
    const std::string gate = folder + "/cgroup-gate-" + std::to_string(::getpid());
    if (::mkfifo(gate.c_str(), 0600) != 0) {
        whyNot = "cannot make " + gate + ": " + std::strerror(errno);
        return nullptr;
    }
    // The shell gets the gate as $0 and the program with its arguments as "$@"; it blocks in read
    // until a line arrives, then exec replaces it with the program, which keeps its pid and its
    // cgroup.
    std::vector<std::string> shellArguments{"-c", "read go < \"$0\" && exec \"$@\"", gate, program};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    auto process = std::make_unique<AgentProcess>("/bin/sh", environment, shellArguments);
    // The shell, later the program, is one task; `room` allows that many more threads or
    // processes.
    if (!cgroup.add(process->pid()) || !cgroup.limit(1 + room)) {
        whyNot = "cannot move the program into " + cgroup.path();
        process.reset();
    }
    // Open once the shell waits at it (a busy machine may start it late).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = -1;
    // A non-blocking open for writing fails with ENXIO while no reader has the FIFO open; the loop
    // ends when the shell opens it, the process ends or 30 s pass.
    while (process && (fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           !process->hasExited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The written line lets read return and the exec go ahead.
    if (process && (fd < 0 || ::write(fd, "go\n", 3) != 3)) {
        whyNot = "the shell never opened its gate " + gate;
        process.reset();
    }
    if (fd >= 0) ::close(fd);
    ::unlink(gate.c_str());
    // Null with whyNot set on any failure; reset has already killed and reaped the shell.
    return process;
}

std::string kindName(ProcessAtLimit::Kind kind) {
    // Every kind other than pidsCgroup is named "injected".
    return kind == ProcessAtLimit::Kind::pidsCgroup ? "pidsCgroup" : "injected";
}
