#include "XSMPSession.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "ThreadStart.h"

namespace {

// libICE's own handlers end the process on a broken connection; here a
// broken connection only ends the session source.
void ignoreIOError(IceConn) {}
void ignoreSmcError(SmcConn, Bool, int, unsigned long, int, int, SmPointer) {}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Makes libICE safe to use from more than one thread (a test's own
        // session manager runs beside the client in one process).
        IceInitThreads();
        IceSetIOErrorHandler(ignoreIOError);
        SmcSetErrorHandler(ignoreSmcError);
    });
}

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string("cadensor");
}

}  // namespace

// What the connecting thread hands to the loop. Shared by both, so neither
// has to outlive the other; the descriptor tells the loop it is done.
struct XSMPSession::Attempt {
    std::mutex mutex;
    int doneFd = -1;
    // Set by the session when it goes: a connection made after that is closed.
    bool abandoned = false;
    SmcConn connection = nullptr;
    std::string clientID;
    std::string error;

    ~Attempt() {
        if (doneFd >= 0) ::close(doneFd);
    }
};

std::shared_ptr<XSMPSession> XSMPSession::connect(const std::string& address, std::string* error) {
    installHandlers();
    auto attempt = std::make_shared<Attempt>();
    attempt->doneFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (attempt->doneFd < 0) {
        if (error) *error = std::string("no session manager at ") + address + ": " + std::strerror(errno);
        return nullptr;
    }
    std::shared_ptr<XSMPSession> session(new XSMPSession());
    session->attempt_ = attempt;
    std::weak_ptr<XSMPSession> weak = session;
    session->attemptSource_ = RunLoop::main().addReadable(attempt->doneFd, [weak] {
        if (auto self = weak.lock()) self->attemptFinished();
    });
    // The callbacks run only on the loop, once the session has taken the
    // connection over; the handshake itself calls none of them.
    XSMPSession* clientData = session.get();
    auto handshake = [attempt, address, clientData] {
        SmcCallbacks callbacks{};
        callbacks.save_yourself.callback = &XSMPSession::saveYourself;
        callbacks.save_yourself.client_data = clientData;
        callbacks.die.callback = &XSMPSession::die;
        callbacks.die.client_data = clientData;
        callbacks.save_complete.callback = &XSMPSession::saveComplete;
        callbacks.save_complete.client_data = clientData;
        callbacks.shutdown_cancelled.callback = &XSMPSession::shutdownCancelled;
        callbacks.shutdown_cancelled.client_data = clientData;

        std::vector<char> networkIDs(address.begin(), address.end());
        networkIDs.push_back('\0');
        char* clientID = nullptr;
        char reason[256] = "";
        SmcConn connection = SmcOpenConnection(
            networkIDs.data(), clientData, SmProtoMajor, SmProtoMinor,
            SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask | SmcShutdownCancelledProcMask,
            &callbacks, nullptr, &clientID, sizeof reason, reason);
        if (connection) {
            int fd = IceConnectionNumber(SmcGetIceConnection(connection));
            // Shortcuts started later must not inherit the connection.
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
            setProperties(connection);
        }
        std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned) {
            if (connection) SmcCloseConnection(connection, 0, nullptr);
        } else if (connection) {
            attempt->connection = connection;
        } else {
            attempt->error = std::string("no session manager at ") + address + (reason[0] ? ": " : "") + reason;
        }
        if (clientID) {
            attempt->clientID = clientID;
            std::free(clientID);
        }
        std::uint64_t one = 1;
        ssize_t written = ::write(attempt->doneFd, &one, sizeof one);
        (void)written;
    };
    // Its caller says that the session manager is not used.
    if (!startDetachedThread({}, std::move(handshake))) {
        if (error) *error = std::string("no session manager at ") + address + ": " + std::strerror(EAGAIN);
        return nullptr;
    }
    return session;
}

void XSMPSession::attemptFinished() {
    if (attemptSource_) RunLoop::main().removeReadable(attemptSource_);
    attemptSource_ = 0;
    attemptEnded_ = true;
    std::string error;
    {
        std::lock_guard lock(attempt_->mutex);
        connection_ = std::exchange(attempt_->connection, nullptr);
        clientID_ = attempt_->clientID;
        error = attempt_->error;
    }
    if (!connection_) {
        std::fprintf(stderr, "cadensor: %s: logout is seen through logind and signals only\n", error.c_str());
        return;
    }
    std::weak_ptr<XSMPSession> weak = weak_from_this();
    source_ = RunLoop::main().addReadable(IceConnectionNumber(SmcGetIceConnection(connection_)), [weak] {
        if (auto self = weak.lock()) self->processMessages();
    });
}

XSMPSession::~XSMPSession() {
    if (attemptSource_) RunLoop::main().removeReadable(attemptSource_);
    if (attempt_) {
        std::lock_guard lock(attempt_->mutex);
        attempt_->abandoned = true;
        // Made but not yet taken over: nobody else will close it.
        if (attempt_->connection) SmcCloseConnection(std::exchange(attempt_->connection, nullptr), 0, nullptr);
    }
    close();
}

void XSMPSession::setProperties(SmcConn connection) {
    std::string program = executablePath();
    const char* user = std::getenv("USER");
    std::string userID = user ? user : std::to_string(::getuid());
    std::string pid = std::to_string(::getpid());
    char restartNever = SmRestartNever;

    auto text = [](const std::string& value) {
        return SmPropValue{int(value.size()), const_cast<char*>(value.data())};
    };
    SmPropValue programValue = text(program), userValue = text(userID), pidValue = text(pid);
    SmPropValue hintValue{1, &restartNever};
    SmProp props[] = {
        {const_cast<char*>(SmProgram), const_cast<char*>(SmARRAY8), 1, &programValue},
        {const_cast<char*>(SmCloneCommand), const_cast<char*>(SmLISTofARRAY8), 1, &programValue},
        {const_cast<char*>(SmRestartCommand), const_cast<char*>(SmLISTofARRAY8), 1, &programValue},
        {const_cast<char*>(SmUserID), const_cast<char*>(SmARRAY8), 1, &userValue},
        {const_cast<char*>(SmProcessID), const_cast<char*>(SmARRAY8), 1, &pidValue},
        {const_cast<char*>(SmRestartStyleHint), const_cast<char*>(SmCARD8), 1, &hintValue},
    };
    SmProp* list[std::size(props)];
    for (std::size_t i = 0; i < std::size(props); ++i) list[i] = &props[i];
    SmcSetProperties(connection, int(std::size(props)), list);
}

void XSMPSession::processMessages() {
    if (!connection_) return;
    auto keepAlive = shared_from_this();  // a callback may end the application
    IceProcessMessagesStatus status = IceProcessMessages(SmcGetIceConnection(connection_), nullptr, nullptr);
    if (status != IceProcessMessagesSuccess) close();
}

void XSMPSession::close() {
    if (source_) RunLoop::main().removeReadable(source_);
    source_ = 0;
    if (!connection_) return;
    SmcCloseConnection(connection_, 0, nullptr);
    connection_ = nullptr;
}

void XSMPSession::answerSaveYourself() {
    if (!saveYourselfPending_ || !connection_) return;
    saveYourselfPending_ = false;
    SmcSaveYourselfDone(connection_, True);
}

void XSMPSession::terminationReplied(bool) { answerSaveYourself(); }

void XSMPSession::saveYourself(_SmcConn*, void* clientData, int, int shutdown, int, int) {
    auto* self = static_cast<XSMPSession*>(clientData);
    self->saveYourselfPending_ = true;
    if (shutdown) requestTermination(kAELogOut);
    // Answered now unless the application asked for time; it may also have
    // answered already, or have been asked before (then its answer comes
    // through terminationReplied).
    if (!LoginSession::shared().isReplyPending()) self->answerSaveYourself();
}

void XSMPSession::die(_SmcConn*, void* clientData) {
    auto* self = static_cast<XSMPSession*>(clientData);
    terminateNow();
    // Closing inside libICE's dispatch would free the connection under it.
    std::weak_ptr<XSMPSession> weak = self->weak_from_this();
    RunLoop::main().post([weak] {
        if (auto session = weak.lock()) session->close();
    });
}

void XSMPSession::saveComplete(_SmcConn*, void*) {}

void XSMPSession::shutdownCancelled(_SmcConn*, void*) {}
