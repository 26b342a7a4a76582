/*
 * Writes durations as clock text split into working days, hours and minutes, or as a decimal count
 * of hours or working days, and reads clock text back into seconds. setup stores the three display
 * options that both string overloads consult. Reading and decimal writing share one number
 * formatter, and each sets its maximum fraction digits before use, so that setting is whatever the
 * last call left. Unit labels are fetched from the module's localized strings on every use.
 */
#include "DurationFormatter.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "DistanceFormatter.h"
#include "ModuleBundle.h"
#include "NumberConversions.h"

namespace {

std::string workingDayUnit() { return vorbaneBundle().localizedString("FormatterWorkingDayShort"); }
std::string hourUnit() { return vorbaneBundle().localizedString("FormatterHourShort"); }

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    // An empty separator would match at every position and never advance, so the whole text is
    // returned as one piece.
    if (separator.empty()) return {text};
    std::size_t start = 0;
    while (true) {
        std::size_t found = text.find(separator, start);
        if (found == std::string::npos) break;
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    // The tail is always added, so the result is never empty: "a:" gives "a" and "", and text
    // without the separator gives itself.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string removingAll(std::string text, const std::string& part) {
    if (part.empty()) return text;
    // Removing " " from "1 wd 01 : 30" gives "1wd01:30".
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

// Toward zero, and within the 64-bit range, so a huge duration gives a
// wrong count rather than undefined behaviour.
long toCount(double value) {
    if (!std::isfinite(value)) return 0;
    // Both bounds sit just inside the range of a 64-bit long, so the cast below cannot overflow
    // there.
    if (value >= 9.2e18) return std::numeric_limits<long>::max();
    if (value <= -9.2e18) return std::numeric_limits<long>::min();
    return static_cast<long>(value);
}

std::string printf2(const char* format, long a, long b = 0, long c = 0) {
    char buffer[96];
    // Output is cut at 95 characters plus the terminator; arguments the format does not use are
    // ignored.
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

}  // namespace

DurationFormatter::DurationFormatter() : percentageFormatter(std::make_shared<NumberFormatter>()) {
    percentageFormatter->setNumberStyle(NumberFormatter::Style::decimal);
    percentageFormatter->setRoundingMode(NumberFormatter::RoundingMode::halfEven);
    percentageFormatter->setMinimumFractionDigits(0);
    percentageFormatter->setMaximumFractionDigits(2);
}

void DurationFormatter::setup(bool showWorkingDays_, double workingDayLengthSeconds_, bool showDurationInPercent_) {
    showWorkingDays = showWorkingDays_;
    workingDayLengthSeconds = workingDayLengthSeconds_;
    showDurationInPercent = showDurationInPercent_;
}

std::string DurationFormatter::string(double fromSeconds, bool showMinutes) {
    if (showDurationInPercent) return decimalString(fromSeconds, showWorkingDays, true, 2);
    return clockString(fromSeconds, showWorkingDays, showMinutes, false);
}

std::optional<double> DurationFormatter::seconds(const std::string& from, int maximumFractionDigits) {
    // Spaces are removed first, so "1 wd 01:30" and "1wd01:30" read the same.
    std::string text = removingAll(from, " ");
    // The sign belongs to the whole duration, as clockString writes it:
    // "-01:30" is minus one and a half hours.
    bool negative = false;
    for (const std::string minus : {"-", "\u2212"}) {
        if (text.compare(0, minus.size(), minus) != 0) continue;
        negative = true;
        text.erase(0, minus.size());
        break;
    }
    // "1wd01:30" splits into "1" and "01:30"; without the day label there is one piece, and days
    // stay "0".
    std::vector<std::string> dayPieces = split(text, workingDayUnit());
    std::string days = "0";
    std::string rest = dayPieces.front();
    if (dayPieces.size() >= 2) {
        days = dayPieces[0];
        // A day label with nothing after it ("2wd") reads as 00:00.
        rest = dayPieces[1].empty() ? "00:00" : dayPieces[1];
    }
    std::vector<std::string> clock = split(rest, ":");
    // Without a colon the text is hours only, and a trailing hour label is dropped ("3h" reads as
    // 3). With a colon the first piece is used as it is.
    std::string hours = removingAll(clock[0], hourUnit());
    std::string minutes = "00";
    if (clock.size() >= 2) {
        hours = clock[0];
        minutes = clock[1];
    }
    percentageFormatter->setMaximumFractionDigits(maximumFractionDigits);
    auto d = readNumber(*percentageFormatter, days).value;
    auto h = readNumber(*percentageFormatter, hours).value;
    auto m = readNumber(*percentageFormatter, minutes).value;
    // Any piece the formatter cannot read makes the whole text unreadable.
    if (!d || !h || !m) return std::nullopt;
    // "1wd01:30" with a day of 28800 gives 30·60 + 3600 + 28800 = 34200 seconds.
    double total = *m * 60 + (*h * 3600 + *d * workingDayLengthSeconds);
    if (!std::isfinite(total)) return std::nullopt;
    // Zero is never negated, so "-00:00" gives 0 rather than -0.
    return negative && total != 0 ? -total : total;
}

std::string DurationFormatter::clockString(double fromSeconds, bool showWorkingDays_, bool showMinutes,
                                           bool showSeconds) {
    // Only the magnitude is split; the sign is added back at the end. Not-a-number and infinities
    // print as zero.
    double t = std::isfinite(fromSeconds) ? std::fabs(fromSeconds) : 0;
    double days = 0;
    // A day length of 0 or less cannot split anything: no day piece.
    if (showWorkingDays_ && workingDayLengthSeconds > 0) {
        // 34200 seconds with a day of 28800 gives 1 day with 5400 left, which is 01:30.
        days = std::floor(t / workingDayLengthSeconds);
        t -= days * workingDayLengthSeconds;
    }
    double hoursValue = std::floor(t / 3600);
    double r = t - hoursValue * 3600;
    double minutesValue = std::floor(r / 60);
    long hours = toCount(hoursValue);
    long minutes = toCount(minutesValue);
    // Fractions of a second are cut off toward zero.
    long secs = toCount(r - minutesValue * 60);
    if (secs == 60) {
        secs = 0;
        ++minutes;
    }
    if (minutes == 60) {
        minutes = 0;
        if (hours < std::numeric_limits<long>::max()) ++hours;
    }
    std::vector<std::string> pieces;
    if (days >= 1) pieces.push_back(printf2("%ld", toCount(days)) + workingDayUnit());
    // Without minutes only two-digit hours are written, so 5400 seconds gives "01".
    if (!showMinutes) pieces.push_back(printf2("%02ld", hours));
    else if (showSeconds) pieces.push_back(printf2("%02ld:%02ld:%02ld", hours, minutes, secs));
    else pieces.push_back(printf2("%02ld:%02ld", hours, minutes));
    std::string out;
    for (const auto& piece : pieces) out += (out.empty() ? "" : " ") + piece;
    // A negative input gets a leading "-", the form seconds reads back as negating the whole
    // duration.
    return fromSeconds < 0 ? "-" + out : out;
}

std::string DurationFormatter::decimalString(double fromSeconds, bool showWorkingDays_, bool showUnit,
                                             int maximumFractionDigits) {
    // 5400 seconds in hours is 1.5; in working days of 28800 it is 0.1875, which prints as 0.19
    // with two fraction digits under half-even rounding.
    double unit = showWorkingDays_ ? workingDayLengthSeconds : 3600;
    percentageFormatter->setMaximumFractionDigits(maximumFractionDigits);
    // If the formatter returns no text, the result is empty, or just the unit when one is shown.
    std::string out = percentageFormatter->stringFromNumber(fromSeconds / unit).value_or("");
    if (showUnit) out += " " + (showWorkingDays_ ? workingDayUnit() : hourUnit());
    return out;
}

std::optional<std::string> DurationFormatter::string(const std::any& objectValue) const {
    auto seconds = numberValue(objectValue);
    if (!seconds) return std::nullopt;
    // Both writers are non-const, and decimalString changes the shared formatter's fraction
    // digits, so the const overload casts away const.
    auto* self = const_cast<DurationFormatter*>(this);
    if (showDurationInPercent) return self->decimalString(*seconds, showWorkingDays, true, 2);
    // Always shows minutes, never seconds.
    return self->clockString(*seconds, showWorkingDays, true, false);
}
