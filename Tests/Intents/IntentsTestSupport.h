/*
 * Shared GoogleTest support for the intents tests. SetUp opens two connections on BusTest's bus,
 * builds a ShortcutModel on a temporary data folder and a ShortcutDaemon over it with simulated
 * Shortcuts events, then publishes IntentsService on one connection. Tests call its interface from
 * the other connection through send or ask, and each reply lands in an Answer, which text or
 * entities turns into comparable strings. useTriggers swaps the model's shortcuts and moves the
 * test clock past the model's notification delay, so the engine receives them. text and texts
 * build the argument appenders the calls take.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationInstance.h"
#include "BusTest.h"
#include "IntentsService.h"
#include "ShortcutDaemon.h"
#include "ShortcutModel.h"
#include "SimulatedShortcutsEvents.h"
#include "TempDir.h"
#include "URL.h"

namespace intentstest {

using SD = ShortcutData;

// Every trigger points at "Home/Lamp", the one shortcut the fixture's simulated events know, so a
// fired trigger shows up as a run call.
inline ShortcutData focusTrigger(std::string id, std::string name, bool enabled, bool isOn, bool anyFocusChange) {
    return ShortcutData{.id = std::move(id),
                        .name = std::move(name),
                        .shortcutID = "Home/Lamp",
                        .lastRun = {},
                        .enabled = enabled,
                        .type = SD::FocusStatus{.isOn = isOn, .anyFocusChange = anyFocusChange},
                        .runWhenLocked = {}};
}

// What a call got back: its arguments, or the error as "<name>: <text>".
struct Answer {
    // Set only when the call succeeded; on failure, error holds "<name>: <text>" instead.
    std::optional<dbus::Message> reply;
    std::string error;
    bool answered = false;

    // "true", "false", the text, or the error.
    std::string text() {
        // No reply means the call failed, so the error text is what gets compared.
        if (!reply) return error;
        bool flag = false;
        // A boolean is tried first, then a string; a reply holding neither gives the empty text.
        if (reply->read(flag)) return flag ? "true" : "false";
        std::string value;
        if (reply->read(value)) return value;
        return "";
    }
    // An a(ss) answer as "id=title" items.
    std::vector<std::string> entities() {
        std::vector<std::string> items;
        // An error comes back as a one-item list, so comparing it with the expected entities fails
        // and shows the error.
        if (!reply) return {error};
        sd_bus_message* m = reply->get();
        // Any reply whose body does not open as an array of (ss) gives a marker item instead.
        if (sd_bus_message_enter_container(m, 'a', "(ss)") < 0) return {"(not a list)"};
        // sd_bus_message_read returns a positive value for each struct read, and 0 at the array's
        // end or a negative value on error, so the loop below stops on either. The strings point
        // into the message and are copied at once.
        const char* id = nullptr;
        const char* title = nullptr;
        while (sd_bus_message_read(m, "(ss)", &id, &title) > 0) items.push_back(std::string(id) + "=" + title);
        return items;
    }
};

// The engine on a data folder of the test's own and the actions' service on
// a connection of their own; the test calls from another connection.
class IntentsServiceTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // Stops when the base fixture was skipped or failed.
        if (IsSkipped() || HasFatalFailure()) return;
        // Two connections, so calls travel over the bus to the service as those of a separate
        // caller would.
        serviceBus = connect();
        client = connect();
        ASSERT_TRUE(serviceBus && client);
        model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(data.path(), true));
        engine = ShortcutDaemon::make(model, events);
        std::string error;
        // Published at the application's object path on serviceBus; on failure, error says why.
        service = IntentsService::publish(serviceBus, engine, ApplicationInstance::objectPath, &error);
        ASSERT_TRUE(service) << error;
    }
    void TearDown() override {
        // The service goes before the engine it was published with.
        service.reset();
        engine.reset();
    }

    // The data the engine hands out once the model's delay has passed.
    void useTriggers(std::vector<ShortcutData> triggers) {
        model->data.shortcuts = std::move(triggers);
        // notifyDataUpdated alone does not reach the engine; the test clock must first pass
        // ShortcutModel::notificationDelay, which the advance does.
        model->notifyDataUpdated();
        loop->advance(ShortcutModel::notificationDelay);
    }

    // Sends the call; `answer` fills in when the reply comes.
    dbus::PendingCall send(const std::string& method, Answer& answer,
                           const std::function<bool(dbus::Message&)>& arguments = {}) {
        std::string error;
        // Addressed to the service connection's unique name, so these tests need no well-known
        // name to be owned.
        dbus::Message call = client->newMethodCall(serviceBus->uniqueName(), ApplicationInstance::objectPath,
                                                   IntentsService::interfaceName, method, &error);
        EXPECT_TRUE(call) << error;
        if (arguments) {
            // An appender that fails to add its value fails the test.
            EXPECT_TRUE(arguments(call));
        }
        // The callback keeps a reference to answer, so the Answer must outlive the pending call,
        // as ask's local one does while the loop turns.
        dbus::PendingCall pending = client->callAsync(
            call,
            [&answer](std::optional<dbus::Message> reply, const std::string& replyError) {
                answer.reply = std::move(reply);
                answer.error = replyError;
                answer.answered = true;
            },
            60, &error);
        EXPECT_TRUE(pending) << error;
        return pending;
    }
    // Calls and turns the loop (in real time, bounded) until the answer.
    Answer ask(const std::string& method, const std::function<bool(dbus::Message&)>& arguments = {}) {
        Answer answer;
        dbus::PendingCall pending = send(method, answer, arguments);
        // The loop turns until the reply comes or the bound runs out; an unanswered call still
        // returns its empty Answer, after the failure is recorded.
        EXPECT_TRUE(loop->runUntil([&] { return answer.answered; })) << method << " was not answered";
        return answer;
    }
    static std::function<bool(dbus::Message&)> text(const std::string& value) {
        // The value is copied into the lambda, so the caller's string may go before the call is
        // built.
        return [value](dbus::Message& m) { return m.append(value); };
    }
    static std::function<bool(dbus::Message&)> texts(const std::vector<std::string>& values) {
        return [values](dbus::Message& m) {
            // sd_bus_message_append_strv takes a null-terminated char* array and appends it as a
            // string array. The pointers point into the lambda's own copy of values, and the
            // const_cast only fits that signature.
            std::vector<const char*> list;
            for (const auto& v : values) list.push_back(v.c_str());
            list.push_back(nullptr);
            return sd_bus_message_append_strv(m.get(), const_cast<char**>(list.data())) >= 0;
        };
    }

    TempDir data;
    // The simulated events know a single shortcut, "Home/Lamp", and record each run in runCalls.
    std::shared_ptr<SimulatedShortcutsEvents> events = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{"Home/Lamp", "Lamp", "", "Home"}});
    std::shared_ptr<dbus::Bus> serviceBus;
    std::shared_ptr<dbus::Bus> client;
    std::shared_ptr<ShortcutModel> model;
    std::shared_ptr<ShortcutDaemon> engine;
    std::shared_ptr<IntentsService> service;
};

}  // namespace intentstest
