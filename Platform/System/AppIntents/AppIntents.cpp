#include "AppIntents.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex gMutex;

std::vector<std::string>& donationList() {
    static std::vector<std::string> list;
    return list;
}

}  // namespace

void AppIntentDonations::donate(const std::string& intentType) {
    std::lock_guard lock(gMutex);
    donationList().push_back(intentType);
}

std::vector<std::string> AppIntentDonations::donations() {
    std::lock_guard lock(gMutex);
    return donationList();
}

std::size_t AppIntentDonations::count(const std::string& intentType) {
    std::lock_guard lock(gMutex);
    const auto& list = donationList();
    return std::size_t(std::count(list.begin(), list.end(), intentType));
}
