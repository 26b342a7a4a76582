#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP/1.1 server on 127.0.0.1 for request tests: one connection at
// a time, one request per connection. It records what it received and
// answers with what `respond` returns for the request's target.
class HTTPTestServer {
public:
    struct Request {
        std::string method, target, body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string header(const std::string& name) const;
    };
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    explicit HTTPTestServer(std::function<Response(const Request&)> respond);
    ~HTTPTestServer();

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<Request> requests() const;

private:
    void serve();

    std::function<Response(const Request&)> respond_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();
