#pragma once

#include <functional>
#include <utility>

#include "NotificationCenter.h"

// A key-value observation: its handler runs until invalidate() or until the
// last copy of the observation goes, so a destroyed observer is never
// called. The observed object either calls notify() on the observations it
// holds weakly, or keeps a notification registration in the observation.
class NSKeyValueObservation {
public:
    explicit NSKeyValueObservation(std::function<void()> handler) : handler_(std::move(handler)) {}
    explicit NSKeyValueObservation(NotificationCenter::ObserverToken token) : token_(std::move(token)) {}

    void invalidate() {
        handler_ = nullptr;
        token_.reset();
    }
    bool isValid() const { return static_cast<bool>(handler_) || token_ != nullptr; }

    // The handler, for the observed object to call; empty once invalidated.
    const std::function<void()>& handler() const { return handler_; }

private:
    std::function<void()> handler_;
    NotificationCenter::ObserverToken token_;
};
