#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

// `cadensor query <action> [argument]`: asks the running application's
// actions over the session bus and prints the answer on `out` (true or
// false, an ISO 8601 time, or one "<id>\t<title>" line per focus trigger).
// Texts for people go to `err`. Runs before, and without, any run loop;
// the call waits at most callTimeout.
//
// Exit status: 0 answered; 1 the action failed (its text is printed) or the
// application did not answer; 2 a missing argument (the action's dialog is
// printed) or a wrong use, such as an argument that is not UTF-8, longer
// than maximumArgumentBytes, not one of the action's words (the sun's
// Sunrise or Sunset) or, for the focus filter, not the id of a focus
// trigger the application holds (asked first); 3 no running application
// (nor one of another user holding its name, which is not asked).
struct QueryCommand {
    static constexpr double callTimeout = 30;
    // What the application takes; a longer argument is refused before it is
    // copied.
    static constexpr std::size_t maximumArgumentBytes = 4096;
    enum Status { answered = 0, actionFailed = 1, needsValue = 2, notRunning = 3 };

    // `arguments` follow "query" (the program's own argument vector).
    static int run(const std::vector<std::string_view>& arguments, std::FILE* out, std::FILE* err);
};
