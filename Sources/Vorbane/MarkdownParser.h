#pragma once

#include <string>

#include "NSAttributedString.h"
#include "NSRegularExpression.h"

// Turns a short text in a small Markdown subset (inline links, bold spans,
// inline images) into attributed text. Three regular expressions run one
// after another and each match is rewritten in place; it is not a Markdown
// implementation. One parser per text; main thread only.
class MarkdownParser {
public:
    enum class MatchKind { bold, link, image };

    MarkdownParser(std::string originalString, NSFont font, NSColor color, NSAttributes defaultAttributes = {});
    virtual ~MarkdownParser() = default;

    // Set by every link match; never reset.
    bool linkMatchesFound = false;

    // Starts again from the original text on every call.
    virtual NSAttributedString parse();
    virtual void replaceMatch(const NSTextCheckingResult& match, NSMutableAttributedString& in, MatchKind kind);

    const std::string originalString;
    const NSFont font;
    const NSColor color;
    const NSAttributes defaultAttributes;
};
