#include "GLibThreadRefusal.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>

#include "LastWork.h"

namespace {

std::atomic<GLibThreadRefusalLine> gLine{nullptr};
std::atomic<int> gExitStatus{1};
std::atomic<double> gPatience{0};

// GLib's words for a refused thread: "creating thread '<name>': Error
// creating thread: <reason>".
constexpr std::string_view kCreating = "creating thread '";
constexpr std::string_view kQuoteEnd = "': ";
constexpr std::string_view kError = "Error creating thread: ";

void handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    const std::string_view text = message ? message : "";
    const auto nameEnd = text.find(kQuoteEnd, kCreating.size());
    const GLibThreadRefusalLine line = gLine.load();
    if (!line || text.rfind(kCreating, 0) != 0 || nameEnd == std::string_view::npos) {
        // Any other fatal error ends the program as GLib ends it.
        g_log_default_handler(domain, level, message, data);
        return;
    }
    std::string_view reason = text.substr(nameEnd + kQuoteEnd.size());
    if (reason.rfind(kError, 0) == 0) reason.remove_prefix(kError.size());
    const std::string told = line(text.substr(kCreating.size(), nameEnd - kCreating.size()), reason) + "\n";
    // Written past the stream: another thread may hold its lock.
    for (std::size_t written = 0; written < told.size();) {
        const ssize_t n = ::write(STDERR_FILENO, told.data() + written, told.size() - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    endAfterLastWork(gExitStatus.load(), gPatience.load());
}

}  // namespace

void endOnGLibThreadRefusal(GLibThreadRefusalLine line, int exitStatus, double lastWorkPatience) {
    gExitStatus = exitStatus;
    gPatience = lastWorkPatience;
    gLine = line;
    g_log_set_handler("GLib", GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), handle,
                      nullptr);
}
