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
// Owned by std::shared_ptr; the connection and its loop source end with it.
// Main thread.
class XSMPSession : public LoginSessionBackend, public std::enable_shared_from_this<XSMPSession> {
public:
    // Connects to the manager at `address` (SESSION_MANAGER's value). Absent,
    // with the reason in `error`, when it cannot be reached.
    static std::shared_ptr<XSMPSession> connect(const std::string& address, std::string* error = nullptr);
    ~XSMPSession() override;

    void terminationReplied(bool terminating) override;

    bool isConnected() const { return connection_ != nullptr; }
    const std::string& clientID() const { return clientID_; }

private:
    XSMPSession() = default;
    void setProperties();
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
    bool saveYourselfPending_ = false;
};
