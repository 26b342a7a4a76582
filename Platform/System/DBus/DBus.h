#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "RunLoop.h"

// A small C++ face for sd-bus, driven by the main run loop. Everything here
// is used on the thread of the loop the bus was opened on; callbacks run on
// that loop.
namespace dbus {

// An owned file descriptor, closed when the owner goes.
class UnixFd {
public:
    UnixFd() = default;
    explicit UnixFd(int fd) : fd_(fd) {}
    ~UnixFd() { reset(); }
    UnixFd(UnixFd&& other) noexcept : fd_(other.release()) {}
    UnixFd& operator=(UnixFd&& other) noexcept;
    UnixFd(const UnixFd&) = delete;
    UnixFd& operator=(const UnixFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A value of the basic types the backends read from properties and
// dictionaries. Signed integers of any width come as int64, unsigned ones
// (but 64-bit) widen to int64 too; object paths and signatures are texts.
using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;
// An a{sv} dictionary; entries of other types are left out.
using PropertyMap = std::map<std::string, Value>;

// A message, shared with sd-bus by reference count.
class Message {
public:
    Message() = default;
    // Takes a new reference to `message`.
    explicit Message(sd_bus_message* message);
    ~Message();
    Message(const Message& other);
    Message& operator=(const Message& other);
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;

    sd_bus_message* get() const { return message_; }
    explicit operator bool() const { return message_ != nullptr; }

    // Header fields; empty when absent.
    std::string sender() const;
    std::string destination() const;
    std::string path() const;
    std::string interface() const;
    std::string member() const;
    std::string signature() const;

    bool setDestination(const std::string& destination);

    // Appending arguments. Each returns false when sd-bus refuses the value
    // (invalid UTF-8, a sealed message); the message then should not be sent.
    bool append(const std::string& value);
    bool append(const char* value);
    bool append(bool value);
    bool append(std::int32_t value);
    bool append(std::uint32_t value);
    bool append(std::int64_t value);
    bool append(std::uint64_t value);
    bool append(double value);
    bool appendUnixFd(int fd);
    template <class... Args>
    bool appendAll(const Args&... values) {
        return (append(values) && ...);
    }

    // Reading arguments in order. Each returns false when the next argument
    // has another type or the message has no more; nothing is consumed then.
    bool read(std::string& value);
    bool read(bool& value);
    bool read(std::int32_t& value);
    bool read(std::uint32_t& value);
    bool read(std::int64_t& value);
    bool read(std::uint64_t& value);
    bool read(double& value);
    // A descriptor ("h"), duplicated: the caller owns the copy.
    bool read(UnixFd& value);
    // "as"
    bool read(std::vector<std::string>& value);
    // "as" from a caller, read one text at a time: false, with the reason in
    // `error`, when the next argument is no such list or holds more than
    // `maxItems` texts or a text longer than `maxBytes`. Nothing is copied
    // beyond the bounds; the message is not to be read further then.
    bool readBounded(std::vector<std::string>& value, std::size_t maxItems, std::size_t maxBytes,
                     std::string* error = nullptr);
    // "a{sv}"
    bool read(PropertyMap& value);
    // "v" holding one of the basic types of Value.
    bool read(Value& value);
    template <class... Args>
    bool readAll(Args&... values) {
        return (read(values) && ...);
    }
    bool rewind();

private:
    bool readBasic(char type, void* out);
    sd_bus_message* message_ = nullptr;
};

enum class BusKind { session, system };

// What a signal must carry to reach a handler; an empty field matches any.
// A well-known `sender` is checked against the name's current owner: a
// signal sent by anyone else is dropped, also when it was addressed to us
// directly (which the bus daemon delivers whatever the match rules say).
struct SignalRule {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    // The first argument, a text (a bus name, for NameOwnerChanged).
    std::string arg0 = {};
};

// Who owns a well-known name, as a client asks before it trusts the owner
// with a question (the name is anyone's to take on a bus other users share).
struct NameOwnerCheck {
    enum class Result { ours, nobody, otherUser, failed };
    Result result = Result::failed;
    // The owner's unique name: address it, not the name, which may change
    // hands meanwhile.
    std::string owner;
    // The owner's unix user, for ours and otherUser.
    std::uint32_t user = 0;
    // Why the bus could not tell, for failed.
    std::string error;
};
// Asks `bus` for the owner of `name` and its unix user, waiting up to
// `timeoutSeconds` for each answer; for clients before their loop runs.
NameOwnerCheck checkNameOwner(sd_bus* bus, const std::string& name, double timeoutSeconds);

class Bus;

// A method call whose reply is awaited on the loop; dropping it forgets the
// call, and its reply handler is never called.
class PendingCall {
public:
    PendingCall() = default;
    ~PendingCall() { reset(); }
    PendingCall(PendingCall&& other) noexcept;
    PendingCall& operator=(PendingCall&& other) noexcept;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // True until the reply handler has been called or the call was dropped.
    bool pending() const;
    explicit operator bool() const { return pending(); }
    void reset();

private:
    friend class Bus;
    PendingCall(std::weak_ptr<Bus> bus, std::uint64_t id) : bus_(std::move(bus)), id_(id) {}
    std::weak_ptr<Bus> bus_;
    std::uint64_t id_ = 0;
};

// A signal subscription; dropping it ends the subscription.
class Match {
public:
    Match() = default;
    ~Match() { reset(); }
    Match(Match&& other) noexcept;
    Match& operator=(Match&& other) noexcept;
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    explicit operator bool() const { return id_ != 0; }
    void reset();

private:
    friend class Bus;
    Match(std::weak_ptr<Bus> bus, std::uint64_t id) : bus_(std::move(bus)), id_(id) {}
    std::weak_ptr<Bus> bus_;
    std::uint64_t id_ = 0;
};

// One connection to a message bus, attached to the run loop that is the
// main loop when it is opened. Drop it before that loop goes away.
class Bus : public std::enable_shared_from_this<Bus> {
public:
    using SignalHandler = std::function<void(Message& message)>;
    // The reply, or absent with the reason in `error` (an error reply, a
    // timeout, a broken connection).
    using ReplyHandler = std::function<void(std::optional<Message> reply, const std::string& error)>;

    static constexpr double defaultTimeout = 5.0;

    // Absent, with the reason in `error`, when the bus cannot be reached.
    static std::shared_ptr<Bus> open(BusKind kind, std::string* error = nullptr);
    static std::shared_ptr<Bus> openAddress(const std::string& address, std::string* error = nullptr);
    // One connection per kind, shared while anyone holds it.
    static std::shared_ptr<Bus> shared(BusKind kind, std::string* error = nullptr);

    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool isOpen() const;
    // Waits for the bus's hello when it has not come yet; for tests and
    // tools, not for code on the loop.
    const std::string& uniqueName() const;
    sd_bus* native() const { return bus_; }

    // Called once, on the loop, when the connection ends.
    void setDisconnectHandler(std::function<void()> handler) { disconnectHandler_ = std::move(handler); }

    // The blocking calls below wait for the bus; only tests use them (the
    // code on the loop asks with the ...Async forms).
    bool requestName(const std::string& name, std::string* error = nullptr);
    // Asks for `name` (not queued behind another owner); `handler` learns
    // on the loop whether the name is ours, with the reason in `error`.
    using NameHandler = std::function<void(bool owned, const std::string& error)>;
    [[nodiscard]] PendingCall requestNameAsync(const std::string& name, NameHandler handler,
                                               std::string* error = nullptr);
    bool releaseName(const std::string& name);
    // The unique name that owns `name` now; absent when nobody does. Waits
    // for the answer; code on the loop asks with nameOwnerAsync.
    std::optional<std::string> nameOwner(const std::string& name, std::string* error = nullptr);
    // The owner, or absent with the reason in `error` (nobody owns it, the
    // bus did not answer), given to `handler` on the loop.
    using OwnerHandler = std::function<void(std::optional<std::string> owner, const std::string& error)>;
    [[nodiscard]] PendingCall nameOwnerAsync(const std::string& name, OwnerHandler handler);
    // checkNameOwner on this connection, for a start before its loop runs.
    NameOwnerCheck checkNameOwner(const std::string& name, double timeoutSeconds = defaultTimeout);
    // The unix user the connection `sender` (a caller's unique name) runs
    // as, or absent with the reason in `error` (an unknown name, a bus that
    // cannot tell), given to `handler` on the loop. An empty PendingCall,
    // with the reason in `error`, when the question cannot be sent.
    using UserHandler = std::function<void(std::optional<std::uint32_t> user, const std::string& error)>;
    [[nodiscard]] PendingCall senderUserAsync(const std::string& sender, UserHandler handler,
                                              std::string* error = nullptr);
    // The same for the callers of our objects, remembered per connection
    // until it leaves the bus: `handler` runs at once when the caller's user
    // is known, else on the loop once the bus has named it, and a flood of
    // calls asks the bus once per caller. An answer that comes too late is
    // asked for again, never taken for a refusal. False, with the reason in
    // `error`, when the question cannot be sent or maxWaitingCallers calls
    // wait already (the handler is not called then).
    static constexpr std::size_t maxWaitingCallers = 1024;
    bool callerUser(const std::string& sender, UserHandler handler, std::string* error = nullptr);
    // From now on only method calls of our own unix user reach the objects
    // on this connection: another user's are answered AccessDenied with
    // `refusal`, and those of a caller whose user is not known yet wait
    // (bounded, as callerUser) until the bus has named it. A caller's calls
    // are handled in the order it sent them.
    bool admitOnlyOurUser(const std::string& refusal, std::string* error = nullptr);

    // An empty Match, with the reason in `error`, when a field of the rule
    // is not a valid name or the rule cannot be sent. The bus installs the
    // rule without being waited for; a rule it refuses is logged.
    [[nodiscard]] Match addSignalMatch(const SignalRule& rule, SignalHandler handler, std::string* error = nullptr);

    // Calls `handler` on the loop with the new owner each time `name`
    // changes hands (empty when nobody owns it any more): a service that
    // restarted has forgotten what it gave out, and its state is read anew.
    using OwnerChangeHandler = std::function<void(const std::string& newOwner)>;
    [[nodiscard]] Match watchNameOwner(const std::string& name, OwnerChangeHandler handler,
                                       std::string* error = nullptr);

    Message newSignal(const std::string& path, const std::string& interface, const std::string& member,
                      std::string* error = nullptr);
    Message newMethodCall(const std::string& destination, const std::string& path, const std::string& interface,
                          const std::string& member, std::string* error = nullptr);
    bool send(Message& message, std::string* error = nullptr);
    // Answers a method call kept for a later reply: the error `errorName`
    // with `text`, or a return whose arguments `append` writes (none when it
    // is empty; a failed append is answered as a failure). A call that asked
    // for no reply gets none. False, with the reason, when it was not sent.
    using AppendArguments = std::function<bool(sd_bus_message* reply)>;
    bool reply(const Message& call, const char* errorName, const std::string& text,
               const AppendArguments& append = {}, std::string* error = nullptr);

    template <class... Args>
    bool emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                    const Args&... args) {
        Message message = newSignal(path, interface, member);
        return message && message.appendAll(args...) && send(message);
    }

    // Waits for the reply; absent, with the reason in `error`, on an error
    // reply, a timeout or a broken connection. Signals that arrive meanwhile
    // are handled on a later turn of the loop. The loop stands still while
    // it waits: code on the loop uses callAsync. Before the bus has answered
    // its hello it waits for it at most helloPatience, once: after a missed
    // hello, blocking calls fail at once until it comes.
    static constexpr double helloPatience = 1.0;
    std::optional<Message> call(Message& call, double timeoutSeconds = defaultTimeout, std::string* error = nullptr);

    // Sends the call and returns at once; `handler` runs on the loop with
    // the reply, at most once, while the returned PendingCall is held. An
    // empty PendingCall, with the reason in `error`, when the call could not
    // be sent (the handler is not called then).
    [[nodiscard]] PendingCall callAsync(Message& call, ReplyHandler handler, double timeoutSeconds = defaultTimeout,
                                        std::string* error = nullptr);

    // A round trip to the bus: `handler` runs on the loop once the bus has
    // handled everything sent before it, signal rules included (also when
    // the answer is an error).
    [[nodiscard]] PendingCall ping(std::function<void()> handler);

    // org.freedesktop.DBus.Properties.Get, answered on the loop: the value,
    // or absent with the reason in `error`.
    using ValueHandler = std::function<void(std::optional<Value> value, const std::string& error)>;
    [[nodiscard]] PendingCall getPropertyAsync(const std::string& destination, const std::string& path,
                                               const std::string& interface, const std::string& name,
                                               ValueHandler handler, std::string* error = nullptr);
    // org.freedesktop.DBus.Properties.GetAll, answered on the loop.
    using PropertiesHandler = std::function<void(std::optional<PropertyMap> properties, const std::string& error)>;
    [[nodiscard]] PendingCall getAllPropertiesAsync(const std::string& destination, const std::string& path,
                                                    const std::string& interface, PropertiesHandler handler,
                                                    std::string* error = nullptr);

    // Messages handled in one turn of the loop at most; the rest wait for
    // the next turn, so a flood cannot keep timers, other sources and the
    // quit signal waiting.
    static constexpr int messagesPerTurn = 64;

    // Handles at most messagesPerTurn messages that have arrived and leaves
    // the rest to a later turn. The loop calls it when the connection is
    // readable; tests need not.
    void process();

private:
    struct MatchEntry;
    struct NameWatch;
    struct CallEntry;
    // The question for one caller's user and the calls waiting for it.
    struct CallerQuestion {
        PendingCall call;
        std::vector<UserHandler> handlers;
    };

    Bus(sd_bus* bus, RunLoop& loop);
    static std::shared_ptr<Bus> start(sd_bus* bus, std::string* error);
    void attach();
    void reschedule();
    void disconnected();
    void removeMatch(std::uint64_t id);
    void removeCall(std::uint64_t id);
    bool hasCall(std::uint64_t id) const { return calls_.count(id) != 0; }
    // Whether a blocking call may go ahead now (see call()).
    bool readyToBlock(double timeoutSeconds, std::string* error);
    bool watchName(const std::string& name, std::string* error);
    void unwatchName(const std::string& name);
    bool senderTrusted(const MatchEntry& entry, const char* sender) const;
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onMatchInstalled(sd_bus_message* message, void* userdata, sd_bus_error* error);
    bool askCallerUser(const std::string& sender, std::string* error);
    void callerUserAnswered(const std::string& sender, std::optional<std::uint32_t> user, const std::string& failure);
    static int onIncomingCall(sd_bus_message* message, void* userdata, sd_bus_error* error);
    // Hands an admitted call back to sd-bus, behind the calls of its caller
    // handed back before it.
    void readAgain(const Message& call);

    sd_bus* bus_ = nullptr;
    RunLoop* loop_;
    mutable std::string uniqueName_;
    RunLoop::SourceID source_ = 0;
    RunLoop::TimerID timer_ = 0;
    bool connected_ = true;
    bool processing_ = false;
    bool helloMissed_ = false;
    std::function<void()> disconnectHandler_;
    std::uint64_t nextMatch_ = 1;
    std::map<std::uint64_t, std::unique_ptr<MatchEntry>> matches_;
    std::map<std::string, std::unique_ptr<NameWatch>> names_;
    std::uint64_t nextCall_ = 1;
    std::map<std::uint64_t, std::unique_ptr<CallEntry>> calls_;
    std::map<std::string, std::uint32_t> callerUsers_;
    std::map<std::string, CallerQuestion> callerQuestions_;
    std::size_t waitingCallers_ = 0;
    Match callersLeaving_;
    sd_bus_slot* admission_ = nullptr;
    // Per caller, the admitted calls sd-bus has been handed back and not yet
    // dispatched, in the order they were sent.
    std::map<std::string, std::deque<Message>> readAgain_;
    std::string refusal_;

    friend class Match;
    friend class PendingCall;
};

}  // namespace dbus
