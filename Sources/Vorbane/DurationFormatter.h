#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Formatter.h"
#include "NumberFormatter.h"

// Times of work as clock text ("1 wd 01:30", "27:46") or as a decimal
// number of hours or working days ("1,5 h"), and read back. Main thread.
class DurationFormatter : public Formatter {
public:
    DurationFormatter();

    // Decimal style, rounding half to even, 0 to 2 fraction digits.
    std::shared_ptr<NumberFormatter> percentageFormatter;
    bool showWorkingDays = false;
    // Greater than 0 whenever working days are shown.
    double workingDayLengthSeconds = 28800;
    bool showDurationInPercent = false;

    virtual void setup(bool showWorkingDays, double workingDayLengthSeconds, bool showDurationInPercent);
    virtual std::string string(double fromSeconds, bool showMinutes);
    // A leading minus ("-" or U+2212) negates the whole duration. Absent
    // when a part of the text is not a finite number, or the sum overflows.
    virtual std::optional<double> seconds(const std::string& from, int maximumFractionDigits);
    virtual std::string clockString(double fromSeconds, bool showWorkingDays, bool showMinutes, bool showSeconds);
    virtual std::string decimalString(double fromSeconds, bool showWorkingDays, bool showUnit,
                                      int maximumFractionDigits);
    // A number of seconds as text; absent for anything but a number.
    std::optional<std::string> string(const std::any& objectValue) const override;
};
