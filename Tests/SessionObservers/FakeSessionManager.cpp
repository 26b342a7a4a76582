// A session manager of the test's own, speaking XSMP (libSM on ICE) on a
// local socket. It prints "address <network id>" when it listens, then one
// line per thing a client does ("registered", "property <name> <value>",
// "save-yourself-done <success>", "closed"). Signals drive it: SIGUSR1 asks
// the client to save for a shutdown (a logout), SIGHUP to save without one,
// SIGUSR2 tells it to die; SIGTERM ends the manager.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The connection of the latest client to arrive, which the signals act on; null once it closes or
// fails.
SmsConn gClient = nullptr;
// Every accepted ICE connection, polled in the main loop and removed when it closes.
std::vector<IceConn> gConnections;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed at once, so a test reading the pipe line by line sees each event as it happens.
    std::fflush(stdout);
}

// Accepts every host-based authentication request, both for the SM protocol and for each listener.
Bool allowLocal(char*) { return True; }

Status registerClient(SmsConn conn, SmPointer, char*) {
    char* id = SmsGenerateClientID(conn);
    // Falls back to a fixed ID if none could be generated.
    Status ok = SmsRegisterClientReply(conn, id ? id : const_cast<char*>("cadensor-test-client"));
    std::free(id);
    say("registered");
    return ok;
}

void interactRequest(SmsConn, SmPointer, int) {}
void interactDone(SmsConn, SmPointer, Bool) {}
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
// Phase 2 is granted at once, so a client asking for it is never left waiting.
void saveYourselfPhase2Request(SmsConn conn, SmPointer) { SmsSaveYourselfPhase2(conn); }

void saveYourselfDone(SmsConn, SmPointer, Bool success) { say("save-yourself-done " + std::to_string(int(success))); }

// Frees the reasons, drops the SM connection, closes the ICE connection without shutdown
// negotiation and forgets it, so the main loop stops polling it.
void closeConnection(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    for (auto it = gConnections.begin(); it != gConnections.end(); ++it) {
        if (*it == ice) {
            gConnections.erase(it);
            break;
        }
    }
    if (conn == gClient) gClient = nullptr;
    say("closed");
}

void setProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) {
        SmProp* prop = props[i];
        std::string value;
        if (prop->num_vals > 0) {
            const SmPropValue& first = prop->vals[0];
            // A one-byte CARD8 value is printed as a number; every other value is printed as its
            // raw bytes. Only the first value of each property is shown.
            if (std::strcmp(prop->type, SmCARD8) == 0 && first.length == 1) {
                value = std::to_string(int(*static_cast<unsigned char*>(first.value)));
            } else {
                value.assign(static_cast<char*>(first.value), std::size_t(first.length));
            }
        }
        say(std::string("property ") + prop->name + " " + value);
        // Each property and then the array itself are freed here, as the callback receives them to
        // keep.
        SmFreeProperty(prop);
    }
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

// Always answers with an empty property list.
void getProperties(SmsConn conn, SmPointer) { SmsReturnProperties(conn, 0, nullptr); }

Status newClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    // A later client replaces the earlier one as gClient.
    gClient = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

// Replaces libICE's default I/O error handler, leaving a broken connection to the
// IceProcessMessagesIOError branch of the main loop.
void ignoreIOError(IceConn) {}

}  // namespace

// libICE's transport switch (its copy of xtrans), exported though not in its
// headers: the X server's -nolisten is the same call. Without it every
// listener makes /tmp/.ICE-unix, which outlives the manager.
extern "C" int _IceTransNoListen(const char* protocol);

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT}) sigaddset(&signals, s);
    // The signals are blocked before the signalfd is made, so they queue on the fd instead of
    // running their default action, which would end the manager.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    IceSetIOErrorHandler(ignoreIOError);
    char error[256] = "";
    if (!SmsInitialize("cadensor-test", "1", newClient, nullptr, allowLocal, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    // The client comes on the abstract socket ("local"), never a file one.
    _IceTransNoListen("unix");
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    // Only the local socket is served.
    IceListenObj local = nullptr;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], allowLocal);
        char* id = IceGetListenConnectionString(listeners[i]);
        // The first listener whose network id starts with "local/" is the one used and announced.
        if (id && std::strncmp(id, "local/", 6) == 0 && !local) {
            local = listeners[i];
            say(std::string("address ") + id);
        }
        std::free(id);
    }
    if (!local) {
        std::fprintf(stderr, "no local transport\n");
        return 1;
    }

    for (;;) {
        // fds[0] is the signalfd, fds[1] the local listener, and fds[i + 2] the i-th polled
        // connection.
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {IceGetListenConnectionNumber(local), POLLIN, 0}};
        // Callbacks and accepts change the list: work on it as polled.
        const std::vector<IceConn> polled = gConnections;
        for (IceConn conn : polled) fds.push_back({IceConnectionNumber(conn), POLLIN, 0});
        // A failed poll, such as one interrupted, simply polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) break;
            // Without a client the signal is dropped and no "sent" line is printed.
            if (!gClient) continue;
            // SIGUSR1 asks for a save with shutdown set, SIGHUP for one without, both local and
            // without interaction.
            if (info.ssi_signo == SIGUSR1) SmsSaveYourself(gClient, SmSaveLocal, True, SmInteractStyleNone, False);
            if (info.ssi_signo == SIGHUP) SmsSaveYourself(gClient, SmSaveLocal, False, SmInteractStyleNone, False);
            if (info.ssi_signo == SIGUSR2) SmsDie(gClient);
            // Flushed so the message leaves before the next poll blocks.
            IceFlush(SmsGetIceConnection(gClient));
            say("sent " + std::to_string(info.ssi_signo));
        }
        if (fds[1].revents & POLLIN) {
            IceAcceptStatus status;
            // The new connection is polled from the next pass on, where its messages complete the
            // SM setup.
            if (IceConn conn = IceAcceptConnection(local, &status)) gConnections.push_back(conn);
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // Hang-ups and errors count too, so a vanished client reaches IceProcessMessages and
            // the I/O error path.
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            IceConn conn = polled[i];
            // A connection closed by a callback earlier in this pass is skipped.
            if (std::find(gConnections.begin(), gConnections.end(), conn) == gConnections.end()) continue;
            if (IceProcessMessages(conn, nullptr, nullptr) == IceProcessMessagesIOError) {
                if (gClient && SmsGetIceConnection(gClient) == conn) {
                    SmsCleanUp(gClient);
                    gClient = nullptr;
                }
                IceSetShutdownNegotiation(conn, False);
                IceCloseConnection(conn);
                gConnections.erase(std::find(gConnections.begin(), gConnections.end(), conn));
                say("closed");
            }
        }
    }
    IceFreeListenObjs(count, listeners);
    return 0;
}
