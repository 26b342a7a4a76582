#pragma once

#include <string>

// What the process knows of itself. Thread-safe.
class ProcessInfo {
public:
    static ProcessInfo& processInfo();

    // A text no other call, process or machine gives: a random UUID, the
    // process id and a counter ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F-4312-000000000000002A").
    std::string globallyUniqueString() const;
    int processIdentifier() const;

private:
    ProcessInfo() = default;
};
