#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Date.h"
#include "IntentError.h"

class LocationResolver;

// "Sunset / Sunrise Times": today's sunrise (mode "Sunrise", exactly) or
// sunset (any other mode) at the current location. No location within
// locationWaitLimit, or a day without that event, gives the error text.
//
// Owned by std::shared_ptr, with its own location resolver, until its
// completion has run; the location answer and the wait hold it weakly.
// Main thread; the answer comes on the main loop.
class SunSetRiseIntent : public std::enable_shared_from_this<SunSetRiseIntent> {
public:
    static constexpr const char* title = "Sunset / Sunrise Times";
    static constexpr const char* modeTitle = "mode";
    static constexpr const char* modeDialog = "Sunrise or Sunset please?";
    static constexpr const char* sunrise = "Sunrise";
    static constexpr const char* sunset = "Sunset";
    static constexpr const char* dateError =
        "Error. Can't calculate date. Please check the location access settings for Cadensor.";
    // A location service can hold a request for long (waiting for the user
    // to answer the desktop's question); the caller is not kept waiting.
    static constexpr double locationWaitLimit = 10;
    // A date further back than this is no answer.
    static constexpr double oldestAnswer = -31536000;

    // The mode's choices.
    class ModeOptionsProvider {
    public:
        std::vector<std::string> results() const { return {sunrise, sunset}; }
    };

    static std::shared_ptr<SunSetRiseIntent> make();
    ~SunSetRiseIntent();
    SunSetRiseIntent(const SunSetRiseIntent&) = delete;
    SunSetRiseIntent& operator=(const SunSetRiseIntent&) = delete;

    const std::shared_ptr<LocationResolver>& locationResolver() const { return locationResolver_; }
    // Absent: no mode given; perform() asks for one.
    std::optional<std::string> mode;

    // Asks for one location; one run per value.
    void perform(IntentCompletion<Date> completion);

    // The date for `mode` at `coordinate` on the day of `now`; the distant
    // past when there is none.
    static Date chooseDate(const std::optional<std::pair<double, double>>& coordinate, const std::string& mode,
                           Date now);

private:
    SunSetRiseIntent();
    void answer(const std::optional<std::pair<double, double>>& coordinate);

    std::shared_ptr<LocationResolver> locationResolver_;
    IntentCompletion<Date> completion_;
    std::uint64_t wait_ = 0;
};
