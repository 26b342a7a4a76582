/*
 * Implements the query subcommand, which asks the running application a question over the session
 * bus and prints its answer. run checks the action name and its arguments against the kActions
 * table, opens the user's bus, and asks only when the bus name's owner belongs to the same user.
 * Calls go to that checked connection through ask, which builds the message with methodFor and
 * appendArguments and passes the reply to printAnswer or another reader. A focus-filter id is
 * first checked by a focus-triggers lookup. Each path ends in one of QueryCommand's exit statuses,
 * and bus errors and owner problems are mapped to those statuses by reportError and reportOwner.
 */
#include "QueryCommand.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationInstance.h"
#include "DBus.h"
#include "IntentsInterface.h"
#include "JSON.h"
#include "LogText.h"

namespace {

// The answer printed for a reply.
enum class Answer { boolean, text, entities, nothing };

// A name as one field of a tab-separated line: a tab or line break in a
// trigger's name would split its line.
std::string oneField(const char* text) {
    // A null name gives an empty field instead of a crash in the string constructor.
    std::string field = text ? text : "";
    for (char& c : field) {
        // Control characters and DEL become spaces; for example a name "a\tb" prints as "a b", so
        // the tab after the id stays the only separator.
        if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = ' ';
    }
    return field;
}

struct Action {
    const char* name;
    const char* method;
    // What the argument is, for the help; none when it takes none.
    const char* argument;
    bool argumentOptional;
    Answer answer;
    const char* help;
    // The only words the argument may be; any word when empty.
    std::vector<std::string_view> choices = {};
};

// The table's order is the order of the help, and findAction matches names against it exactly.
const Action kActions[] = {
    {"webcam", IntentsInterface::webcamActive, nullptr, false, Answer::boolean, "whether a camera is in use"},
    {"device", IntentsInterface::deviceConnected, "<name>", false, Answer::boolean,
     "whether a device of that name is connected (letter case aside)"},
    {"dark-mode", IntentsInterface::darkModeEnabled, nullptr, false, Answer::boolean,
     "whether the dark appearance is on"},
    {"app-running", IntentsInterface::appRunning, "<name-or-bundle>", false, Answer::boolean,
     "whether an application of that name (letter case aside) or id runs"},
    {"sun", IntentsInterface::sunTime, "<Sunrise|Sunset>", false, Answer::text,
     "today's sunrise or sunset here, as an ISO 8601 time", {"Sunrise", "Sunset"}},
    {"focus-triggers", IntentsInterface::focusTriggers, "[id...]", true, Answer::entities,
     "the focus triggers (of those ids), one \"<id><tab><name>\" a line"},
    {"focus-filter", IntentsInterface::runFocusFilter, "[id]", true, Answer::nothing,
     "runs the focus filter with that focus trigger, or with none"},
};

void printUsage(std::FILE* to) {
    std::fputs(
        "Usage: cadensor query <action> [argument]\n"
        "Asks the running Cadensor and prints the answer.\n"
        "\n"
        "Actions:\n",
        to);
    for (const Action& action : kActions) {
        // An action with an argument shows it after the name, as in "device <name>"; one without
        // shows only its name.
        std::string call = std::string(action.name) + (action.argument ? std::string(" ") + action.argument : "");
        std::fprintf(to, "  %-32s %s\n", call.c_str(), action.help);
    }
    std::fputs(
        "\n"
        "Exit status: 0 answered, 1 the action failed, 2 an argument is missing or\n"
        "wrong, 3 Cadensor is not running.\n",
        to);
}

// The search is linear and case-sensitive: "Webcam" finds no action.
const Action* findAction(std::string_view name) {
    for (const Action& action : kActions) {
        if (name == action.name) return &action;
    }
    return nullptr;
}

// Focus triggers of given ids are the entities for those ids.
const char* methodFor(const Action& action, const std::vector<std::string>& values) {
    // For example "focus-triggers a b" calls focusTriggerEntities with ["a","b"], while
    // "focus-triggers" alone calls focusTriggers with no arguments.
    if (action.method == std::string(IntentsInterface::focusTriggers) && !values.empty()) {
        return IntentsInterface::focusTriggerEntities;
    }
    return action.method;
}

bool appendArguments(sd_bus_message* call, const Action& action, const std::vector<std::string>& values) {
    // The ids are sent as one string array; with none, the call carries no arguments.
    if (action.method == std::string(IntentsInterface::focusTriggers)) {
        if (values.empty()) return true;
        if (sd_bus_message_open_container(call, 'a', "s") < 0) return false;
        for (const auto& value : values) {
            if (sd_bus_message_append(call, "s", value.c_str()) < 0) return false;
        }
        return sd_bus_message_close_container(call) >= 0;
    }
    if (action.method == std::string(IntentsInterface::runFocusFilter)) {
        // The filter always receives one string: the given id, or an empty one meaning no focus
        // trigger.
        return sd_bus_message_append(call, "s", values.empty() ? "" : values.front().c_str()) >= 0;
    }
    // Without its argument the application answers with the action's dialog.
    if (values.empty()) return true;
    // Only the first value is sent; run has already rejected more than one for these actions.
    return sd_bus_message_append(call, "s", values.front().c_str()) >= 0;
}

int printAnswer(sd_bus_message* reply, Answer answer, std::FILE* out, std::FILE* err) {
    int r = 0;
    switch (answer) {
        case Answer::nothing:
            // The reply's body is not read; a successful call is the whole answer.
            return QueryCommand::answered;
        case Answer::boolean: {
            int value = 0;
            r = sd_bus_message_read(reply, "b", &value);
            if (r >= 0) std::fputs(value ? "true\n" : "false\n", out);
            break;
        }
        case Answer::text: {
            const char* text = nullptr;
            r = sd_bus_message_read(reply, "s", &text);
            if (r >= 0) std::fprintf(out, "%s\n", text);
            break;
        }
        case Answer::entities: {
            // The reply is an array of (id, title) structs; each successful read returns 1, and 0
            // means the array has ended.
            r = sd_bus_message_enter_container(reply, 'a', "(ss)");
            const char* id = nullptr;
            const char* title = nullptr;
            while (r >= 0 && (r = sd_bus_message_read(reply, "(ss)", &id, &title)) > 0) {
                std::fprintf(out, "%s\t%s\n", oneField(id).c_str(), oneField(title).c_str());
            }
            break;
        }
    }
    // r holds the last read's result, so an entity loop that stopped on 0 at the array's end
    // counts as success.
    if (r < 0) {
        std::fprintf(err, "cadensor query: the answer cannot be read: %s\n", std::strerror(-r));
        return QueryCommand::actionFailed;
    }
    return QueryCommand::answered;
}

int reportError(const sd_bus_error& error, int r, std::FILE* err) {
    // Without a message from the bus, the text comes from the errno code in r.
    const char* message = error.message ? error.message : std::strerror(-r);
    if (sd_bus_error_has_name(&error, IntentsInterface::needsValueError)) {
        std::fprintf(err, "%s\n", message);
        return QueryCommand::needsValue;
    }
    if (sd_bus_error_has_name(&error, IntentsInterface::intentError)) {
        std::fprintf(err, "%s\n", message);
        return QueryCommand::actionFailed;
    }
    // These two standard bus errors mean nobody was there to answer, so they give the not-running
    // status rather than a failure.
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        std::fprintf(err, "cadensor query: Cadensor is not running (nobody owns %s on the session bus)\n",
                     ApplicationInstance::busName);
        return QueryCommand::notRunning;
    }
    // Any other error prints as "name: message", or as the message alone when it has no name, and
    // counts as a failed action.
    std::fprintf(err, "cadensor query: %s%s%s\n", error.name ? error.name : "", error.name ? ": " : "", message);
    return QueryCommand::actionFailed;
}

int reportOwner(const dbus::NameOwnerCheck& owner, std::FILE* err) {
    switch (owner.result) {
        case dbus::NameOwnerCheck::Result::nobody:
            std::fprintf(err, "cadensor query: Cadensor is not running (nobody owns %s on the session bus)\n",
                         ApplicationInstance::busName);
            return QueryCommand::notRunning;
        // A name owned by another user's process is not asked and is reported as not running.
        case dbus::NameOwnerCheck::Result::otherUser:
            std::fprintf(err,
                         "cadensor query: Cadensor is not running (%s on the session bus belongs to a process of "
                         "user %u, not asked)\n",
                         ApplicationInstance::busName, unsigned(owner.user));
            return QueryCommand::notRunning;
        // Any other result is a failed check, reported with its own error text.
        default:
            std::fprintf(err, "cadensor query: %s\n", owner.error.c_str());
            return QueryCommand::actionFailed;
    }
}

// Whether an entity list holds one.
int readsAnEntity(sd_bus_message* reply, bool& found) {
    // Only the first entry is read and nothing is printed; found is true when at least one entity
    // came back.
    int r = sd_bus_message_enter_container(reply, 'a', "(ss)");
    const char* id = nullptr;
    const char* title = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "(ss)", &id, &title);
    found = r > 0;
    return r < 0 ? QueryCommand::actionFailed : QueryCommand::answered;
}

// Calls the action's method on the application at `owner`; `answer` reads
// a reply. The exit status.
int ask(sd_bus* bus, const std::string& owner, const Action& action, const std::vector<std::string>& values,
        const std::function<int(sd_bus_message*)>& answer, std::FILE* err) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int status = QueryCommand::actionFailed;
    // The call is addressed to the owner found by the check, not to the well-known name, so it
    // reaches the connection that was checked.
    int r = sd_bus_message_new_method_call(bus, &call, owner.c_str(), ApplicationInstance::objectPath,
                                           IntentsInterface::name, methodFor(action, values));
    // A running application is asked; none is started for the question.
    if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
    // A failed append has no error code of its own and is reported as EINVAL.
    if (r >= 0 && !appendArguments(call, action, values)) r = -EINVAL;
    if (r < 0) {
        std::fprintf(err, "cadensor query: cannot make the call: %s\n", std::strerror(-r));
    } else {
        // callTimeout is scaled by a million because sd_bus_call takes its timeout in
        // microseconds.
        r = sd_bus_call(bus, call, std::uint64_t(QueryCommand::callTimeout * 1e6), &error, &reply);
        // A failed call goes through reportError; otherwise the answer reader alone decides the
        // status.
        status = r < 0 ? reportError(error, r, err) : answer(reply);
    }
    // Everything is released on every path; unref on a message still null does nothing.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return status;
}

}  // namespace

int QueryCommand::run(const std::vector<std::string_view>& arguments, std::FILE* out, std::FILE* err) {
    // With no arguments the usage goes to stderr and the status is the one for a missing argument;
    // "--help" below prints it to stdout and succeeds.
    if (arguments.empty()) {
        printUsage(err);
        return needsValue;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        printUsage(out);
        return answered;
    }
    const Action* action = findAction(arguments[0]);
    if (!action) {
        // The unknown name is cut to maximumArgumentBytes and made valid UTF-8 before it is
        // echoed.
        std::fprintf(err, "cadensor query: unknown action '%s'\n",
                     sanitizedUTF8(std::string(arguments[0].substr(0, maximumArgumentBytes))).c_str());
        printUsage(err);
        return needsValue;
    }
    const std::size_t given = arguments.size() - 1;
    const bool takesMany = action->method == std::string(IntentsInterface::focusTriggers);
    // For example "focus-triggers a b c" allows all three; "webcam x" allows 0 and fails; "device
    // a b" allows 1 and fails.
    const std::size_t most = takesMany ? given : action->argument ? 1 : 0;
    if (given > most) {
        std::fprintf(err, "cadensor query: %s takes %s\n", action->name,
                     action->argument ? (std::string("one argument, ") + action->argument).c_str() : "no argument");
        return needsValue;
    }
    // Checked where they lie, and copied only once they are known to fit.
    std::vector<std::string> values;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view value = arguments[i];
        // An argument that sanitizedUTF8 would change is rejected, so only valid UTF-8 reaches the
        // bus.
        const char* wrong = value.size() > maximumArgumentBytes ? "is longer than 4096 bytes"
                            : sanitizedUTF8(std::string(value)) != value ? "is not UTF-8"
                                                                          : nullptr;
        if (wrong) {
            std::fprintf(err, "cadensor query: %s takes %s; the argument given %s\n", action->name, action->argument,
                         wrong);
            return needsValue;
        }
        // Matching is exact and case-sensitive: "sun sunrise" is rejected, and only "Sunrise" or
        // "Sunset" pass.
        if (!action->choices.empty() &&
            std::find(action->choices.begin(), action->choices.end(), value) == action->choices.end()) {
            std::string words;
            for (std::string_view choice : action->choices)
                words += (words.empty() ? "" : choice == action->choices.back() ? " or " : ", ") + std::string(choice);
            std::fprintf(err, "cadensor query: %s takes %s, not \"%s\"\n", action->name, words.c_str(),
                         oneLogLine(std::string(value)).c_str());
            printUsage(err);
            return needsValue;
        }
        values.emplace_back(value);
    }

    sd_bus* bus = nullptr;
    // Without a session bus no application can be reached, so this counts as not running.
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        std::fprintf(err, "cadensor query: Cadensor is not running (no session bus: %s)\n", std::strerror(-r));
        return notRunning;
    }
    // Anyone on the bus may take the name: only our own user's application
    // is asked, at the connection that was checked.
    const dbus::NameOwnerCheck owner = dbus::checkNameOwner(bus, ApplicationInstance::busName, callTimeout);
    if (owner.result != dbus::NameOwnerCheck::Result::ours) {
        // The bus is closed before reporting, as on every exit after it was opened.
        sd_bus_flush_close_unref(bus);
        return reportOwner(owner, err);
    }
    int status = answered;
    // The filter runs with any text and fires nothing for one that names no
    // focus trigger: a wrong id is told here, as a wrong word is.
    if (action->method == std::string(IntentsInterface::runFocusFilter) && !values.empty() && !values.front().empty()) {
        bool known = false;
        // With a nonempty id, the focus-triggers entry makes methodFor choose
        // focusTriggerEntities, so the lookup returns only the trigger with that id, if any.
        status = ask(bus, owner.owner, *findAction("focus-triggers"), values,
                     [&](sd_bus_message* reply) { return readsAnEntity(reply, known); }, err);
        if (status == answered && !known) {
            std::fprintf(err, "cadensor query: %s takes the id of a focus trigger (see focus-triggers), not \"%s\"\n",
                         action->name, oneLogLine(values.front()).c_str());
            printUsage(err);
            status = needsValue;
        }
    }
    // A lookup that failed or rejected the id keeps its status, and the filter is never run.
    if (status == answered) {
        status = ask(bus, owner.owner, *action, values,
                     [&](sd_bus_message* reply) { return printAnswer(reply, action->answer, out, err); }, err);
    }
    sd_bus_flush_close_unref(bus);
    return status;
}
