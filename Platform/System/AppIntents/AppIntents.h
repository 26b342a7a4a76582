#pragma once

#include <string>
#include <vector>

// Donating an intent tells the system that the application offers it, so
// the system can list it (a focus filter in the focus settings). No Linux
// desktop collects donations: they are kept in a process-wide list that
// tests read. Thread-safe.
class AppIntentDonations {
public:
    AppIntentDonations() = delete;

    // Records one donation of the intent type named `intentType`.
    static void donate(const std::string& intentType);
    // Every donation so far, oldest first.
    static std::vector<std::string> donations();
    // How many donations of `intentType` were made so far.
    static std::size_t count(const std::string& intentType);
};
