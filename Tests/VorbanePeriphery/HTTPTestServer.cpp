#include "HTTPTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

// Lowers byte by byte; the unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Binds to port 0 so the system picks a free port, then reads the chosen port back with
// getsockname.
int bindLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Names are compared without regard to case and the first match wins; a missing header gives an
// empty text, which the tests use to check that a header was not sent.
std::string HTTPTestServer::Request::header(const std::string& name) const {
    for (auto& [key, value] : headers) {
        if (lower(key) == lower(name)) return value;
    }
    return "";
}

HTTPTestServer::HTTPTestServer(std::function<Response(const Request&)> respond) : respond_(std::move(respond)) {
    listener_ = bindLoopback(port_);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
}

HTTPTestServer::~HTTPTestServer() {
    // The flag is set before the shutdown, so the serve loop sees it after at most one poll
    // timeout and exits, and join can return.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::vector<HTTPTestServer::Request> HTTPTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HTTPTestServer::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // Waits at most 100 ms, so the stop flag is checked regularly even when no client
        // connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string data;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        // A closed or failed read before the header terminator leaves headerEnd at npos, and the
        // connection is dropped without an answer.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, std::size_t(n));
        }
        if (headerEnd == std::string::npos) {
            ::close(fd);
            continue;
        }
        Request request;
        std::string head = data.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // The target is the text between the first space and the last space, e.g. "GET /q?x=1
        // HTTP/1.1" gives "/q?x=1".
        std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
        request.method = first.substr(0, s1);
        request.target = first.substr(s1 + 1, s2 - s1 - 1);
        // Header lines follow the request line; each is split at its first colon and leading
        // spaces are trimmed from the value, while lines without a colon are skipped.
        for (std::size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2; start < head.size();) {
            std::size_t end = head.find("\r\n", start);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(start, end - start);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers.emplace_back(line.substr(0, colon), value);
            }
            start = end + 2;
        }
        std::size_t length = 0;
        if (auto text = request.header("Content-Length"); !text.empty()) length = std::stoul(text);
        // Bytes read past the header block already belong to the body; more bytes are read only
        // until Content-Length is reached.
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < length) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, std::size_t(n));
        }
        {
            // The request is recorded before respond_ runs, so requests() shows it even if the
            // reply fails.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        Response response = respond_(request);
        // Content-Length and "Connection: close" always come before the callback's own headers;
        // the reason phrase is a fixed placeholder.
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " X\r\nContent-Length: " +
                          std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
        for (auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        out += "\r\n" + response.body;
        for (std::size_t sent = 0; sent < out.size();) {
            // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE; a failed
            // send just ends the reply.
            ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::close(fd);
    }
}

// Gets a free port by binding and then closing, without ever listening, so connections to it are
// refused until something else takes it.
int closedPort() {
    int port = 0;
    int fd = bindLoopback(port);
    ::close(fd);  // bound, never listened on, now free: connections are refused
    return port;
}
