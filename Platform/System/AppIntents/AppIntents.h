#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Donating an intent tells the system that the application offers it, so
// the system can list it (a focus filter in the focus settings). No Linux
// desktop collects donations: the newest are kept in a process-wide list
// that tests read, bounded as the application donates at every change of
// its focus triggers. Thread-safe.
class AppIntentDonations {
public:
    AppIntentDonations() = delete;

    // Donations kept; older ones are dropped.
    static constexpr std::size_t maximumKept = 64;

    // Records one donation of the intent type named `intentType`.
    static void donate(const std::string& intentType);
    // The newest donations (at most maximumKept), oldest first.
    static std::vector<std::string> donations();
    // How many donations of `intentType` were made so far, dropped ones
    // included.
    static std::size_t count(const std::string& intentType);
};
