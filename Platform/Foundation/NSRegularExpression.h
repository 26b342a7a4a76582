#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uversion.h>

#include "NSRange.h"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// One match: the whole match and each capture group as UTF-16 ranges; a
// group that took no part has location NSNotFound.
class NSTextCheckingResult {
public:
    explicit NSTextCheckingResult(std::vector<NSRange> ranges) : ranges_(std::move(ranges)) {}

    NSRange range() const { return ranges_.front(); }
    // 0 is the whole match; past the last group answers {NSNotFound, 0}.
    NSRange range(std::size_t at) const { return at < ranges_.size() ? ranges_[at] : NSRange{NSNotFound, 0}; }
    std::size_t numberOfRanges() const { return ranges_.size(); }

private:
    std::vector<NSRange> ranges_;
};

// ICU regular expressions over UTF-16 text, as the platform's. The pattern
// is compiled once; matching is safe from any thread.
class NSRegularExpression {
public:
    enum Options : unsigned { none = 0, caseInsensitive = 1u << 0, dotMatchesLineSeparators = 1u << 3 };
    enum MatchingOptions : unsigned {
        matchingNone = 0,
        // Lookaround and \b may see the text outside the range.
        withTransparentBounds = 1u << 3,
        // '^' and '$' match only at the text's true ends, not at the range's.
        withoutAnchoringBounds = 1u << 4,
    };

    // Absent when the pattern does not compile.
    static std::optional<NSRegularExpression> make(const std::string& pattern, unsigned options = none);

    std::optional<NSTextCheckingResult> firstMatch(const std::u16string& in, unsigned options, NSRange range) const;
    std::vector<NSTextCheckingResult> matches(const std::u16string& in, unsigned options, NSRange range) const;
    // UTF-8 conveniences over the whole text.
    std::string stringByReplacingMatches(const std::string& in, const std::string& withTemplate) const;

private:
    explicit NSRegularExpression(std::shared_ptr<const icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}
    std::vector<NSTextCheckingResult> search(const std::u16string& in, unsigned options, NSRange range,
                                             bool firstOnly) const;

    std::shared_ptr<const icu::RegexPattern> pattern_;
};
