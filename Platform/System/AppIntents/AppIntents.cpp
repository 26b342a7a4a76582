#include "AppIntents.h"

#include <deque>
#include <map>
#include <mutex>

namespace {

std::mutex gMutex;

// The newest donations, oldest first: the application donates again at
// every change of its focus triggers, for as long as it runs.
std::deque<std::string>& donationList() {
    static std::deque<std::string> list;
    return list;
}

// All donations ever made, by intent type (a handful of types).
std::map<std::string, std::size_t>& donationCounts() {
    static std::map<std::string, std::size_t> counts;
    return counts;
}

}  // namespace

void AppIntentDonations::donate(const std::string& intentType) {
    std::lock_guard lock(gMutex);
    auto& list = donationList();
    list.push_back(intentType);
    if (list.size() > maximumKept) list.pop_front();
    ++donationCounts()[intentType];
}

std::vector<std::string> AppIntentDonations::donations() {
    std::lock_guard lock(gMutex);
    const auto& list = donationList();
    return std::vector<std::string>(list.begin(), list.end());
}

std::size_t AppIntentDonations::count(const std::string& intentType) {
    std::lock_guard lock(gMutex);
    const auto& counts = donationCounts();
    auto found = counts.find(intentType);
    return found == counts.end() ? 0 : found->second;
}
