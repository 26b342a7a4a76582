#include "XSMPSession.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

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

std::shared_ptr<XSMPSession> XSMPSession::connect(const std::string& address, std::string* error) {
    installHandlers();
    std::shared_ptr<XSMPSession> session(new XSMPSession());
    SmcCallbacks callbacks{};
    callbacks.save_yourself.callback = &XSMPSession::saveYourself;
    callbacks.save_yourself.client_data = session.get();
    callbacks.die.callback = &XSMPSession::die;
    callbacks.die.client_data = session.get();
    callbacks.save_complete.callback = &XSMPSession::saveComplete;
    callbacks.save_complete.client_data = session.get();
    callbacks.shutdown_cancelled.callback =
        &XSMPSession::shutdownCancelled;
    callbacks.shutdown_cancelled.client_data = session.get();

    std::vector<char> networkIDs(address.begin(), address.end());
    networkIDs.push_back('\0');
    char* clientID = nullptr;
    char reason[256] = "";
    SmcConn connection = SmcOpenConnection(
        networkIDs.data(), session.get(), SmProtoMajor, SmProtoMinor,
        SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask | SmcShutdownCancelledProcMask,
        &callbacks, nullptr, &clientID, sizeof reason, reason);
    if (!connection) {
        if (error) *error = std::string("no session manager at ") + address + (reason[0] ? ": " : "") + reason;
        return nullptr;
    }
    session->connection_ = connection;
    if (clientID) {
        session->clientID_ = clientID;
        std::free(clientID);
    }
    int fd = IceConnectionNumber(SmcGetIceConnection(connection));
    // Shortcuts started later must not inherit the connection.
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    std::weak_ptr<XSMPSession> weak = session;
    session->source_ = RunLoop::main().addReadable(fd, [weak] {
        if (auto self = weak.lock()) self->processMessages();
    });
    session->setProperties();
    return session;
}

XSMPSession::~XSMPSession() { close(); }

void XSMPSession::setProperties() {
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
    SmcSetProperties(connection_, int(std::size(props)), list);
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
