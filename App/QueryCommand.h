#pragma once

#include <cstdio>
#include <string>
#include <vector>

// `cadensor query <action> [argument]`: asks the running application's
// actions over the session bus and prints the answer on `out` (true or
// false, an ISO 8601 time, or one "<id>\t<title>" line per focus trigger).
// Texts for people go to `err`. Runs before, and without, any run loop;
// the call waits at most callTimeout.
//
// Exit status: 0 answered; 1 the action failed (its text is printed) or the
// application did not answer; 2 a missing argument (the action's dialog is
// printed) or a wrong use; 3 no running application.
struct QueryCommand {
    static constexpr double callTimeout = 30;
    enum Status { answered = 0, actionFailed = 1, needsValue = 2, notRunning = 3 };

    // `arguments` follow "query".
    static int run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);
};
