#pragma once

#include <memory>
#include <string>

#include "LoginSession.h"
#include "RunLoop.h"

struct _SmcConn;

// Logout from the desktop's session manager over XSMP (libSM on ICE): a
// save-yourself that says the session shuts down asks the application to
// quit with the reason kAELogOut, and the manager hears "save done" once the
// application has answered (so it waits for the logout triggers); Die ends
// the application at once. Other save-yourselves are answered right away.
// The client asks never to be restarted: the autostart entry starts it.
//
// Connecting can take seconds (libICE retries an address that refuses, each
// of several in turn), so it happens on a thread of its own and the loop
// takes the connection over when it stands; neither the start nor the quit
// waits for it.
//
// Owned by std::shared_ptr; the connection and its loop sources end with
// it. A connection made after it is gone is closed by the connecting
// thread, which is left to end by itself. Main thread.
class XSMPSession : public LoginSessionBackend, public std::enable_shared_from_this<XSMPSession> {
public:
    // Starts connecting to the manager at `address` (SESSION_MANAGER's
    // value) and returns at once. Absent, with the reason in `error`, when
    // no attempt can start; a failed attempt is logged on the loop.
    static std::shared_ptr<XSMPSession> connect(const std::string& address, std::string* error = nullptr);
    ~XSMPSession() override;

    void terminationReplied(bool terminating) override;

    bool isConnected() const { return connection_ != nullptr; }
    // The attempt has ended, with a connection or without.
    bool attemptEnded() const { return attemptEnded_; }
    const std::string& clientID() const { return clientID_; }

private:
    struct Attempt;
    XSMPSession() = default;
    static void setProperties(_SmcConn* connection);
    void attemptFinished();
    void processMessages();
    void close();
    void answerSaveYourself();

    static void saveYourself(_SmcConn* connection, void* clientData, int saveType, int shutdown, int interactStyle,
                             int fast);
    static void die(_SmcConn* connection, void* clientData);
    static void saveComplete(_SmcConn* connection, void* clientData);
    static void shutdownCancelled(_SmcConn* connection, void* clientData);

    _SmcConn* connection_ = nullptr;
    std::string clientID_;
    RunLoop::SourceID source_ = 0;
    std::shared_ptr<Attempt> attempt_;
    RunLoop::SourceID attemptSource_ = 0;
    bool attemptEnded_ = false;
    bool saveYourselfPending_ = false;
};
