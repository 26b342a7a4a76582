#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TempDir.h"

// A socket that takes connections and never says a word: a bus that
// accepts and never replies, not even to the hello. The socket and its
// folder go with the object.
class SilentSocket {
public:
    SilentSocket() : path_(dir_.file("bus")) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    std::string address() const { return "unix:path=" + path_; }

private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};
