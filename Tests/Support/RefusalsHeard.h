#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ThreadStart.h"

// The thread refusals told while it lives, in order; the handler it
// replaced comes back when it goes. Any thread tells.
class RefusalsHeard {
public:
    RefusalsHeard()
        : previous_(setThreadRefusalHandler([this](const std::string& message) {
              std::lock_guard lock(mutex_);
              messages_.push_back(message);
          })) {}
    ~RefusalsHeard() { setThreadRefusalHandler(previous_); }
    RefusalsHeard(const RefusalsHeard&) = delete;
    RefusalsHeard& operator=(const RefusalsHeard&) = delete;

    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // What is told when no thread for `purpose` can be had at the limit.
    static std::string refusal(const std::string& purpose) {
        return "cadensor: cannot start a thread for " + purpose + " now: Resource temporarily unavailable";
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    ThreadRefusalHandler previous_;
};
