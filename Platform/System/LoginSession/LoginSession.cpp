/*
 * Carries quit requests between the session backends and the application. A backend (logind, XSMP,
 * the simulated one, or several fanned out together) calls into the shared LoginSession.
 * LoginSession asks the should-terminate handler, which can see the quit event and its reason
 * through NSAppleEventManager only during that call, and then quits, waits for a later reply, or
 * reports a refusal back to the backend. On quitting, the termination handler runs before the
 * backend hears true. A nesting count of sudden-termination disables reaches the backend only when
 * it crosses between zero and one, and a newly installed backend is told if it is disabled.
 */
#include "LoginSession.h"

#include <cstdlib>
#include <utility>

#include "LogindShutdown.h"
#include "XSMPSession.h"

std::shared_ptr<NSAppleEventDescriptor> NSAppleEventDescriptor::quitEvent(std::optional<OSType> reason) {
    auto event = std::make_shared<NSAppleEventDescriptor>();
    event->value_ = fourCharCode("quit");
    // The attribute is added only with a reason, so for the user's own quit
    // attributeDescriptor(kAEQuitReason) returns null.
    if (reason) event->attributes_[kAEQuitReason] = enumeration(*reason);
    return event;
}

std::shared_ptr<NSAppleEventDescriptor> NSAppleEventDescriptor::enumeration(OSType value) {
    auto descriptor = std::make_shared<NSAppleEventDescriptor>();
    descriptor->value_ = value;
    return descriptor;
}

std::shared_ptr<NSAppleEventDescriptor> NSAppleEventDescriptor::attributeDescriptor(OSType keyword) const {
    auto it = attributes_.find(keyword);
    return it == attributes_.end() ? nullptr : it->second;
}

NSAppleEventManager& NSAppleEventManager::shared() {
    static NSAppleEventManager manager;
    return manager;
}

void LoginSessionBackend::requestTermination(OSType reason) { LoginSession::shared().requestTermination(reason); }

void LoginSessionBackend::terminateNow() {
    LoginSession& session = LoginSession::shared();
    // The session is gone, so any pending later reply is dropped; a
    // replyToApplicationShouldTerminate that arrives afterwards then returns early.
    if (session.terminated_) return;
    session.replyPending_ = false;
    session.terminate();
}

// Starting with a simulated backend keeps backend_ non-null before any setBackend.
LoginSession::LoginSession() : backend_(std::make_shared<SimulatedLoginSession>()) {}

LoginSession& LoginSession::shared() {
    static LoginSession session;
    return session;
}

void LoginSession::setShouldTerminateHandler(std::function<TerminateReply()> handler) {
    shouldTerminate_ = std::move(handler);
}

void LoginSession::setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }

void LoginSession::requestTermination(std::optional<OSType> reason) {
    if (replyPending_ || terminated_) return;
    TerminateReply reply = TerminateReply::terminateNow;
    if (shouldTerminate_) {
        // The reason is readable while the application decides, and only then.
        auto& events = NSAppleEventManager::shared();
        // The previous event is put back rather than cleared, so an event that was already current
        // survives a nested request.
        auto previous = std::exchange(events.current_, NSAppleEventDescriptor::quitEvent(reason));
        reply = shouldTerminate_();
        events.current_ = std::move(previous);
    }
    switch (reply) {
    case TerminateReply::terminateNow:
        terminate();
        break;
    case TerminateReply::terminateLater:
        // Until the application calls replyToApplicationShouldTerminate, every new request is
        // dropped by the guard at the top.
        replyPending_ = true;
        break;
    case TerminateReply::terminateCancel:
        if (backend_) backend_->terminationReplied(false);
        break;
    }
}

void LoginSession::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!replyPending_) return;
    replyPending_ = false;
    if (shouldTerminate) {
        terminate();
    } else if (backend_) {
        backend_->terminationReplied(false);
    }
}

void LoginSession::terminate() {
    // The flag is set before the handler runs, so a request or terminate made from inside the
    // handler returns at once.
    if (terminated_) return;
    terminated_ = true;
    // The application saves first; only then may the session go on ending.
    if (terminationHandler_) terminationHandler_();
    if (backend_) backend_->terminationReplied(true);
}

void LoginSession::disableSuddenTermination() {
    // Two disables take the count from 0 to 1, so the backend hears true, and then from 1 to 2,
    // which sends nothing.
    if (++suddenTerminationDisabledCount_ == 1 && backend_) backend_->suddenTerminationDisabledChanged(true);
}

void LoginSession::enableSuddenTermination() {
    // An enable without a matching disable is ignored, so the count never goes below zero.
    if (suddenTerminationDisabledCount_ == 0) return;
    if (--suddenTerminationDisabledCount_ == 0 && backend_) backend_->suddenTerminationDisabledChanged(false);
}

std::shared_ptr<LoginSessionBackend> LoginSession::setBackend(std::shared_ptr<LoginSessionBackend> backend) {
    // A null backend becomes a simulated one, so backend_ stays non-null.
    if (!backend) backend = std::make_shared<SimulatedLoginSession>();
    auto previous = std::exchange(backend_, std::move(backend));
    // Only a disabled state is announced to the incoming backend; the outgoing one is not told
    // anything.
    if (isSuddenTerminationDisabled()) backend_->suddenTerminationDisabledChanged(true);
    return previous;
}

void LoginSession::reset() {
    // The backend and the sudden-termination count are kept.
    shouldTerminate_ = nullptr;
    terminationHandler_ = nullptr;
    replyPending_ = false;
    terminated_ = false;
}

std::shared_ptr<LoginSessionBackend> LoginSession::makeSystemBackend(std::string* label) {
    std::vector<std::shared_ptr<LoginSessionBackend>> sources;
    std::vector<std::string> names;
    std::string error;
    // error gathers why the bus or logind could not be used.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system, &error)) {
        if (auto logind = LogindShutdown::connect(bus, dbus::login1::busName, &error)) {
            sources.push_back(logind);
            names.push_back("logind shutdown");
        }
    }
    const char* manager = std::getenv("SESSION_MANAGER");
    if (manager && *manager) {
        std::string xsmpError;
        if (auto xsmp = XSMPSession::connect(manager, &xsmpError)) {
            sources.push_back(xsmp);
            names.push_back("XSMP");
        } else {
            // Failures are joined with "; ".
            error += (error.empty() ? "" : "; ") + xsmpError;
        }
    }
    if (label) {
        std::string text;
        // Example: with both sources the label is "logout: logind shutdown + XSMP"; with logind
        // alone it is "logout: logind shutdown, else signals only"; with neither and an XSMP
        // failure it is "logout: signals only (" followed by that failure and ")".
        for (const auto& name : names) text += (text.empty() ? "" : " + ") + name;
        // Whether logind is there is learnt later (and logged when it is not).
        if (names.size() == 1 && names.front() == "logind shutdown") text += ", else signals only";
        *label = "logout: " + (text.empty() ? "signals only" : text) + (error.empty() ? "" : " (" + error + ")");
    }
    if (sources.empty()) return std::make_shared<SimulatedLoginSession>();
    // A single source is returned as it is, without a wrapper.
    if (sources.size() == 1) return sources.front();
    return std::make_shared<LoginSessionSources>(std::move(sources));
}

void SimulatedLoginSession::requestQuit(std::optional<OSType> reason) {
    // Goes through the same guards as a real request, so it is ignored while a reply is pending or
    // after quitting.
    LoginSession::shared().requestTermination(reason);
}

void LoginSessionSources::suddenTerminationDisabledChanged(bool disabled) {
    // Each source hears the change, in the order they were given.
    for (const auto& source : sources_) source->suddenTerminationDisabledChanged(disabled);
}

void LoginSessionSources::terminationReplied(bool terminating) {
    for (const auto& source : sources_) source->terminationReplied(terminating);
}
