/*
 * Implements attributed strings that hold their text as UTF-16 next to a list of runs, each run a
 * length plus an attribute map, with run lengths summing to the text length. Every edit clips its
 * range, splits runs at both ends with splitAt, rewrites or replaces the runs in between, and then
 * calls coalesce, which drops empty runs, merges equal neighbours and checks the length sum in
 * debug builds. Because edits finish by coalescing, equality compares text and runs directly. The
 * UTF-8/UTF-16 helpers convert whole strings and map offsets in both directions. Measuring and
 * drawing build a TextLayout, choosing wrapping or clipping from the drawing options.
 */
#include "NSAttributedString.h"

#include "CGContext.h"
#include "TextLayout.h"

#include <algorithm>
#include <cassert>

// ---- UTF-8 / UTF-16 ----

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes one code point at `i`, advancing it; invalid sequences yield
// U+FFFD and advance by one byte.
char32_t decodeUTF8(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte's high bits give the sequence length; a stray continuation byte or a byte 0xF8
    // or above lands in the final else.
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return replacementCharacter;
    }
    // A sequence needs bytes i..i+extra, so one running past the end of `s` is rejected.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return replacementCharacter;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return replacementCharacter;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, below the minimum 0x80, so it yields U+FFFD and advances one byte; the 0x80 then becomes
    // a second U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return replacementCharacter;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void appendUTF8(std::string& out, char32_t cp) {
    // The byte count follows the same limits as utf8Length; U+00E9 becomes C3 A9 (0xC0 | 3, 0x80 |
    // 0x29).
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Code point at UTF-16 offset `i` and how many units it takes; lone
// surrogates read as U+FFFD.
std::pair<char32_t, std::size_t> decodeUTF16(std::u16string_view s, std::size_t i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, taking two units.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
        return {0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00), 2};
    // A surrogate that is not part of a valid pair reads as one unit of U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) return {replacementCharacter, 1};
    return {c, 1};
}

std::size_t utf8Length(char32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

}  // namespace

std::u16string utf16FromUTF8(std::string_view utf8) {
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit (a 4-byte sequence gives two units), so the
    // byte count is enough to reserve.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = decodeUTF8(utf8, i);
        if (cp >= 0x10000) {
            // Splits a supplementary code point into a surrogate pair: U+1F600 becomes D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf8FromUTF16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size();) {
        auto [cp, units] = decodeUTF16(utf16, i);
        appendUTF8(out, cp);
        i += units;
    }
    return out;
}

// ---- NSAttributedString ----

NSAttributedString::NSAttributedString(std::string_view utf8, NSAttributes attributes)
    : NSAttributedString(utf16FromUTF8(utf8), std::move(attributes)) {}

NSAttributedString::NSAttributedString(std::u16string utf16, NSAttributes attributes) : text_(std::move(utf16)) {
    // Empty text gets no run at all, so the sum of run lengths stays equal to the text length and
    // the attributes are dropped.
    if (!text_.empty()) runs_.push_back({text_.size(), std::move(attributes)});
}

NSAttributedString::NSAttributedString(NSTextAttachment attachment)
    : NSAttributedString(std::u16string(1, NSTextAttachment::character),
                         NSAttributes{{Key::attachment, std::move(attachment)}}) {}

std::string NSAttributedString::string() const { return utf8FromUTF16(text_); }

NSRange NSAttributedString::clip(NSRange range) const {
    // Clamps the location to the length, then the length to what remains: with 5 units, {3, 10}
    // becomes {3, 2} and {9, 1} becomes {5, 0}.
    std::size_t n = text_.size();
    std::size_t loc = std::min(range.location, n);
    std::size_t len = std::min(range.length, n - loc);
    return {loc, len};
}

NSAttributes NSAttributedString::attributes(std::size_t at, NSRange* effectiveRange) const {
    // Linear walk over the runs. An offset at or past the end, including any offset into an empty
    // string, yields no attributes and the empty range {length, 0}.
    std::size_t start = 0;
    for (const Run& run : runs_) {
        if (at < start + run.length) {
            if (effectiveRange) *effectiveRange = {start, run.length};
            return run.attributes;
        }
        start += run.length;
    }
    if (effectiveRange) *effectiveRange = {text_.size(), 0};
    return {};
}

std::optional<NSAttributeValue> NSAttributedString::attribute(Key key, std::size_t at, NSRange* effectiveRange) const {
    NSRange runRange;
    NSAttributes attrs = attributes(at, &runRange);
    auto it = attrs.find(key);
    if (effectiveRange) {
        // Widen over neighbouring runs with the same value (or the same absence).
        std::optional<NSAttributeValue> value;
        if (it != attrs.end()) value = it->second;
        // An offset past the end has no run to widen from.
        if (runRange.length == 0) {
            *effectiveRange = runRange;
        } else {
            std::size_t lo = runRange.location, hi = runRange.max();
            // Start offset of each run, so the walks below can move run by run in both directions.
            std::vector<std::pair<std::size_t, const Run*>> starts;
            std::size_t s = 0;
            for (const Run& run : runs_) {
                starts.emplace_back(s, &run);
                s += run.length;
            }
            // Runs where the key is missing also match a missing value, so an absence widens the
            // same way.
            auto same = [&](const Run& run) {
                auto f = run.attributes.find(key);
                std::optional<NSAttributeValue> v;
                if (f != run.attributes.end()) v = f->second;
                return v == value;
            };
            std::size_t idx = 0;
            while (idx < starts.size() && starts[idx].first != runRange.location) ++idx;
            // Counts down from idx - 1 to 0; widening stops at the first run with a different
            // value. For runs {font F, 3}, {font F and a colour, 2}, {no font, 4}, attribute(font,
            // 4) starts from {3, 2}, takes in the first run and stops at the third, giving {0, 5}.
            for (std::size_t k = idx; k-- > 0;) {
                if (!same(*starts[k].second)) break;
                lo = starts[k].first;
            }
            for (std::size_t k = idx + 1; k < starts.size(); ++k) {
                if (!same(*starts[k].second)) break;
                hi = starts[k].first + starts[k].second->length;
            }
            *effectiveRange = {lo, hi - lo};
        }
    }
    if (it == attrs.end()) return std::nullopt;
    return it->second;
}

namespace {
template <typename T>
std::optional<T> typed(const std::optional<NSAttributeValue>& v) {
    // A value of another type reads as absent, the same as a missing key.
    if (v && std::holds_alternative<T>(*v)) return std::get<T>(*v);
    return std::nullopt;
}
}  // namespace

std::optional<NSFont> NSAttributedString::font(std::size_t at) const { return typed<NSFont>(attribute(Key::font, at)); }
std::optional<NSColor> NSAttributedString::foregroundColor(std::size_t at) const {
    return typed<NSColor>(attribute(Key::foregroundColor, at));
}
std::optional<std::string> NSAttributedString::link(std::size_t at) const {
    return typed<std::string>(attribute(Key::link, at));
}
std::optional<NSParagraphStyle> NSAttributedString::paragraphStyle(std::size_t at) const {
    return typed<NSParagraphStyle>(attribute(Key::paragraphStyle, at));
}
std::optional<NSTextAttachment> NSAttributedString::attachment(std::size_t at) const {
    return typed<NSTextAttachment>(attribute(Key::attachment, at));
}

NSAttributedString NSAttributedString::attributedSubstring(NSRange range) const {
    NSRange r = clip(range);
    NSAttributedString out;
    out.text_ = text_.substr(r.location, r.length);
    std::size_t start = 0;
    for (const Run& run : runs_) {
        NSRange piece = NSIntersectionRange({start, run.length}, r);
        // Runs are cut to their overlap with the clipped range; runs outside it give zero-length
        // pieces and are left out.
        if (piece.length > 0) out.runs_.push_back({piece.length, run.attributes});
        start += run.length;
    }
    // Also runs the debug check of run lengths against the copied text.
    out.coalesce();
    return out;
}

void NSAttributedString::enumerateAttributes(
    NSRange inRange, const std::function<void(const NSAttributes&, NSRange, bool& stop)>& body) const {
    NSRange r = clip(inRange);
    std::size_t start = 0;
    bool stop = false;
    for (const Run& run : runs_) {
        NSRange piece = NSIntersectionRange({start, run.length}, r);
        if (piece.length > 0) {
            body(run.attributes, piece, stop);
            if (stop) return;
        }
        start += run.length;
    }
}

void NSAttributedString::enumerateAttribute(
    Key key, NSRange inRange,
    const std::function<void(const std::optional<NSAttributeValue>&, NSRange, bool& stop)>& body) const {
    // Neighbouring runs with the same value for the key count as one.
    std::optional<NSAttributeValue> current;
    NSRange pending{0, 0};
    bool stop = false;
    enumerateAttributes(inRange, [&](const NSAttributes& attrs, NSRange range, bool& innerStop) {
        std::optional<NSAttributeValue> value;
        if (auto it = attrs.find(key); it != attrs.end()) value = it->second;
        // Consecutive runs with the same value are reported once: runs {F, 2}, {F and a colour,
        // 3}, {G, 1} for the font key give body(F, {0, 5}) and then body(G, {5, 1}).
        if (pending.length > 0 && value == current) {
            pending.length += range.length;
            return;
        }
        // The buffered range is reported only when a different value begins; a stop from the body
        // also stops the underlying walk.
        if (pending.length > 0) {
            body(current, pending, stop);
            if (stop) {
                innerStop = true;
                return;
            }
        }
        current = std::move(value);
        pending = range;
    });
    // The last buffered range is flushed after the walk, unless the body already asked to stop.
    if (!stop && pending.length > 0) body(current, pending, stop);
}

std::size_t NSAttributedString::utf8Offset(std::size_t utf16Offset) const {
    // Sums UTF-8 lengths of whole code points. An offset inside a surrogate pair maps to the start
    // of that character, and one past the end to the total byte count: for "é" followed by
    // U+1F600, UTF-16 offsets 0, 1, 2 and 3 give bytes 0, 2, 2 and 6.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text_.size();) {
        auto [cp, units] = decodeUTF16(text_, i);
        if (utf16Offset < i + units) return bytes;
        bytes += utf8Length(cp);
        i += units;
    }
    return bytes;
}

std::size_t NSAttributedString::utf16Offset(std::size_t utf8Offset) const {
    // A byte offset inside a multi-byte character maps to the UTF-16 offset where that character
    // starts; past the end gives the text length.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text_.size();) {
        auto [cp, units] = decodeUTF16(text_, i);
        std::size_t len = utf8Length(cp);
        if (utf8Offset < bytes + len) return i;
        bytes += len;
        i += units;
    }
    return text_.size();
}

NSRange NSAttributedString::utf16Range(std::size_t utf8Location, std::size_t utf8Length) const {
    std::size_t lo = utf16Offset(utf8Location);
    // Saturates so that a huge length, such as the maximum size_t, cannot wrap the end offset
    // around.
    std::size_t end8 = utf8Location + std::min(utf8Length, std::numeric_limits<std::size_t>::max() - utf8Location);
    std::size_t hi = utf16Offset(end8);
    // An end inside a character takes the whole character.
    if (utf8Offset(hi) < end8 && hi < text_.size()) hi += decodeUTF16(text_, hi).second;
    return {lo, hi - lo};
}

std::pair<std::size_t, std::size_t> NSAttributedString::utf8Range(NSRange utf16Range) const {
    // Returns the UTF-8 byte location and byte length of the clipped UTF-16 range.
    NSRange r = clip(utf16Range);
    std::size_t lo = utf8Offset(r.location);
    std::size_t hi = r.max() >= text_.size() ? utf8Offset(text_.size()) : utf8Offset(r.max());
    return {lo, hi - lo};
}

std::size_t NSAttributedString::splitAt(std::size_t index) {
    // Returns the index of the run that starts at `index`, splitting the run that straddles it if
    // needed; an index at the end returns runs_.size(). With runs {5, 3}, splitAt(2) gives {2, 3,
    // 3} and returns 1. The two halves keep equal attributes until coalesce merges them back.
    std::size_t start = 0;
    for (std::size_t k = 0; k < runs_.size(); ++k) {
        if (index == start) return k;
        if (index < start + runs_[k].length) {
            Run tail{start + runs_[k].length - index, runs_[k].attributes};
            runs_[k].length = index - start;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(tail));
            return k + 1;
        }
        start += runs_[k].length;
    }
    return runs_.size();
}

void NSAttributedString::coalesce() {
    // Every edit ends here: zero-length runs vanish and neighbours with equal attribute maps
    // merge, so the same text and attributes always give the same run list.
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    for (Run& run : runs_) {
        if (run.length == 0) continue;
        if (!merged.empty() && merged.back().attributes == run.attributes) {
            merged.back().length += run.length;
        } else {
            merged.push_back(std::move(run));
        }
    }
    runs_ = std::move(merged);
    checkInvariant();
}

void NSAttributedString::checkInvariant() const {
#ifndef NDEBUG
    std::size_t total = 0;
    // Run lengths must add up to the UTF-16 text length; only debug builds check it.
    for (const Run& run : runs_) total += run.length;
    assert(total == text_.size());
#endif
}

// A zero size with no options lays the text out unwrapped, clipping each line.
CGSize NSAttributedString::size() const { return boundingRect(CGSize{0, 0}, 0).size; }

CGRect NSAttributedString::boundingRect(CGSize with, unsigned options) const {
    TextLayout::Options layoutOptions;
    // Only with NSStringDrawingUsesLineFragmentOrigin is the given width used to wrap; otherwise
    // lines are clipped, never wrapped, and the origin is reported as zero.
    if (options & NSStringDrawingUsesLineFragmentOrigin) {
        layoutOptions.width = with.width;
    } else {
        layoutOptions.lineBreakMode = NSLineBreakMode::byClipping;
    }
    TextLayout layout(*this, layoutOptions);
    CGRect used = layout.usedRect();
    if (!(options & NSStringDrawingUsesLineFragmentOrigin)) used.origin = CGPoint{0, 0};
    return used;
}

void NSAttributedString::draw(CGPoint at) const {
    auto* ctx = NSGraphicsContext::current();
    if (!ctx) return;
    TextLayout::Options options;
    // Drawing at a point never wraps.
    options.lineBreakMode = NSLineBreakMode::byClipping;
    TextLayout layout(*this, options);
    CGPoint origin = at;
    // Unflipped: the point is the bottom-left corner of the text.
    if (!ctx->isFlipped()) origin.y += layout.usedRect().maxY();
    ctx->cgContext().draw(layout, origin);
}

void NSAttributedString::draw(CGRect in) const {
    // With no current graphics context, nothing is drawn.
    if (auto* ctx = NSGraphicsContext::current()) ctx->cgContext().drawAttributedString(*this, in);
}

bool NSAttributedString::operator==(const NSAttributedString& other) const {
    // Comparing runs directly is enough because every edit coalesces them.
    return text_ == other.text_ && runs_ == other.runs_;
}

// ---- NSMutableAttributedString ----

void NSMutableAttributedString::addAttribute(Key key, NSAttributeValue value, NSRange range) {
    NSRange r = clip(range);
    // An empty or fully out-of-range range changes nothing.
    if (r.length == 0) return;
    // After both splits, runs first up to last - 1 cover exactly the clipped range; the first
    // split cannot move the run index of the second.
    std::size_t first = splitAt(r.location);
    std::size_t last = splitAt(r.max());
    // Replaces any existing value for the key and leaves the other keys untouched.
    for (std::size_t k = first; k < last; ++k) runs_[k].attributes.insert_or_assign(key, value);
    coalesce();
}

void NSMutableAttributedString::addAttributes(const NSAttributes& attributes, NSRange range) {
    NSRange r = clip(range);
    if (r.length == 0) return;
    std::size_t first = splitAt(r.location);
    std::size_t last = splitAt(r.max());
    for (std::size_t k = first; k < last; ++k)
        for (const auto& [key, value] : attributes) runs_[k].attributes.insert_or_assign(key, value);
    coalesce();
}

void NSMutableAttributedString::setAttributes(const NSAttributes& attributes, NSRange range) {
    NSRange r = clip(range);
    if (r.length == 0) return;
    std::size_t first = splitAt(r.location);
    std::size_t last = splitAt(r.max());
    // The whole attribute map of the range is replaced by a single run, dropping keys not in
    // `attributes`.
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), Run{r.length, attributes});
    coalesce();
}

void NSMutableAttributedString::removeAttribute(Key key, NSRange range) {
    NSRange r = clip(range);
    if (r.length == 0) return;
    std::size_t first = splitAt(r.location);
    std::size_t last = splitAt(r.max());
    // Runs that lacked the key are left as they were.
    for (std::size_t k = first; k < last; ++k) runs_[k].attributes.erase(key);
    coalesce();
}

void NSMutableAttributedString::replaceCharacters(NSRange in, std::string_view withString) {
    replaceCharacters(in, utf16FromUTF8(withString));
}

void NSMutableAttributedString::replaceCharacters(NSRange in, const std::u16string& withString) {
    NSRange r = clip(in);
    NSAttributes attrs;
    // New text takes the attributes of the first replaced character, else of the character before
    // the insertion point, else of the first character; in an empty string it gets none. Inserting
    // at 1 into "ab" with "a" bold makes the insertion bold.
    if (r.length > 0) {
        attrs = attributes(r.location);
    } else if (r.location > 0) {
        attrs = attributes(r.location - 1);
    } else if (!text_.empty()) {
        attrs = attributes(0);
    }
    replaceCharacters(r, NSAttributedString(withString, std::move(attrs)));
}

void NSMutableAttributedString::replaceCharacters(NSRange in, const NSAttributedString& with) {
    NSRange r = clip(in);
    // Copy first: `with` may be this very string.
    std::u16string newText = with.text_;
    std::vector<Run> newRuns = with.runs_;
    // splitAt reads only the run lengths, so the runs can be spliced before the text is replaced;
    // with an empty `with` this only erases.
    std::size_t first = splitAt(r.location);
    std::size_t last = splitAt(r.max());
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), newRuns.begin(), newRuns.end());
    text_.replace(r.location, r.length, newText);
    coalesce();
}

// An empty attributed string has no runs and no text, so the replace erases the clipped range.
void NSMutableAttributedString::deleteCharacters(NSRange in) { replaceCharacters(in, NSAttributedString()); }

void NSMutableAttributedString::insert(const NSAttributedString& string, std::size_t at) {
    // A position past the end is clipped to the end, so it appends.
    replaceCharacters(NSRange{at, 0}, string);
}

void NSMutableAttributedString::append(const NSAttributedString& string) {
    replaceCharacters(NSRange{text_.size(), 0}, string);
}

void NSMutableAttributedString::setAttributedString(const NSAttributedString& string) {
    // Replaces all text and runs with copies of the argument's.
    replaceCharacters(NSRange{0, text_.size()}, string);
}

// ---- plain text ----

CGSize NSStringSize(std::string_view text, const NSAttributes& attributes) {
    // Unwrapped size of the text in the given attributes.
    return NSAttributedString(text, attributes).size();
}

CGRect NSStringBoundingRect(std::string_view text, CGSize size, unsigned options, const NSAttributes& attributes) {
    return NSAttributedString(text, attributes).boundingRect(size, options);
}

CGSize textSize(std::string_view text, const NSFont& font, std::optional<CGFloat> wrappedToWidth) {
    NSAttributedString string(text, NSAttributes{{NSAttributedStringKey::font, font}});
    // Without a width, the size is for unwrapped lines; with one, the text wraps to that width.
    if (!wrappedToWidth) return string.size();
    return string.boundingRect(CGSize{*wrappedToWidth, 0}, NSStringDrawingUsesLineFragmentOrigin).size;
}
