#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Standard error captured for the object's lifetime. GoogleTest allows one
// capture at a time and aborts the program at a second one: a capture left
// open by an assertion that returned from its test early would end every
// later test unrun. This one is closed on every path; what it held then is
// written back to standard error, so a failing test's output is not lost.
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (open_) std::fputs(::testing::internal::GetCapturedStderr().c_str(), stderr);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture: what was written since it began (or since the last
    // textSoFar()).
    std::string text() {
        if (!open_) return {};
        open_ = false;
        return ::testing::internal::GetCapturedStderr();
    }
    // What was written since it began (or since the last call), capturing on.
    std::string textSoFar() {
        if (!open_) return {};
        std::string told = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return told;
    }

private:
    bool open_ = true;
};
