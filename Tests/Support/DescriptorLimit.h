#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

// While it lives the process can open no further descriptor (EMFILE), as
// when a program runs out of them. Restores the limit when it goes.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &previous_), 0);
        // The lowest free descriptor: the next one that would be opened.
        int next = ::dup(0);
        EXPECT_GE(next, 0);
        ::close(next);
        rlimit lowered = previous_;
        lowered.rlim_cur = rlim_t(next);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorsUsedUp() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit previous_{};
};
