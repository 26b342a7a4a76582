/*
 * Wraps a compiled ICU pattern shared by copies, matching UTF-16 text inside a clipped range and
 * reporting every group as an absolute range in the whole text. firstMatch and matches both go
 * through search, which differs only in stopping after one match; replacement works on UTF-8
 * through ICU strings.
 */
#include "NSRegularExpression.h"

#include <unicode/regex.h>

std::optional<NSRegularExpression> NSRegularExpression::make(const std::string& pattern, unsigned options) {
    uint32_t flags = 0;
    if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // Copies of the expression share this one compiled pattern; each search builds its own
    // matcher, so no matching state lives in the pattern.
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    return NSRegularExpression(std::move(compiled));
}

std::vector<NSTextCheckingResult> NSRegularExpression::search(const std::u16string& in, unsigned options,
                                                              NSRange range, bool firstOnly) const {
    std::vector<NSTextCheckingResult> out;
    // A range past the text is clipped, never read beyond it.
    std::size_t start = std::min(range.location, in.size());
    // Taking the length against the room left keeps start + length from overflowing when the
    // length is huge: for a 10-unit text, {8, 5} gives 8 to 10 and {12, 3} gives the empty range
    // 10 to 10.
    std::size_t end = std::min(in.size(), start + std::min(range.length, in.size() - start));
    // A read-only alias of the caller's buffer, not a copy; it stays valid because `in` outlives
    // the matcher within this call.
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return out;
    matcher->region(static_cast<int64_t>(start), static_cast<int64_t>(end), status);
    matcher->useAnchoringBounds(!(options & withoutAnchoringBounds));
    matcher->useTransparentBounds(options & withTransparentBounds);
    while (U_SUCCESS(status) && matcher->find(status)) {
        std::vector<NSRange> ranges;
        int32_t groups = matcher->groupCount();
        // Group 0 is the whole match, so a pattern with two groups yields three ranges per match.
        for (int32_t g = 0; g <= groups; ++g) {
            int32_t s = matcher->start(g, status);
            int32_t e = matcher->end(g, status);
            if (U_FAILURE(status)) return out;
            if (s < 0) ranges.push_back({NSNotFound, 0});
            else ranges.push_back({static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)});
        }
        out.emplace_back(std::move(ranges));
        if (firstOnly) break;
    }
    return out;
}

std::optional<NSTextCheckingResult> NSRegularExpression::firstMatch(const std::u16string& in, unsigned options,
                                                                    NSRange range) const {
    auto found = search(in, options, range, true);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::vector<NSTextCheckingResult> NSRegularExpression::matches(const std::u16string& in, unsigned options,
                                                               NSRange range) const {
    return search(in, options, range, false);
}

std::string NSRegularExpression::stringByReplacingMatches(const std::string& in, const std::string& withTemplate) const {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(in);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return in;
    icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8(withTemplate), status);
    if (U_FAILURE(status)) return in;
    std::string out;
    replaced.toUTF8String(out);
    return out;
}
