/*
 * Lays out an attributed string into positioned lines of styled runs. A private builder resolves
 * each attribute run to a style and cuts the text into paragraphs at separators. It then splits
 * each paragraph into items: cluster groups of one run, all white or none, starting at break
 * opportunities. Those items are wrapped or truncated, cut to the line limit, and turned into runs
 * with heights. The `TextLayout` constructor then aligns the lines and computes the used
 * rectangle. `boxes` re-measures each cluster and scales it to its run's width, and hit testing,
 * bounding rectangles and caret placement all work from those boxes.
 */
#include "TextLayout.h"

#include "FontMetrics.h"
#include "NSImage.h"
#include "TextBreaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Tolerance for width comparisons, so that text which fits except for rounding is not moved to a
// new line or truncated.
constexpr CGFloat epsilon = 1e-6;
// A width at or above this is treated as no limit.
constexpr CGFloat unlimitedWidth = 1e12;
constexpr const char* ellipsis = "\u2026";

// Attributes of one run of the string, resolved to what layout needs.
struct Style {
    // Defaults that apply when the attribute is absent: the 12-point system font and black text.
    NSFont font = NSFont::systemFont(12);
    NSColor color = NSColor::black();
    std::optional<NSColor> background;
    int underline = 0;
    std::optional<NSColor> underlineColor;
    int strikethrough = 0;
    std::optional<std::string> link;
    std::optional<NSTextAttachment> attachment;
    CGFloat baselineOffset = 0;
    CGFloat kern = 0;
    NSParagraphStyle paragraph;
    FontMetrics metrics;
};

// Returns null when the key is absent or holds a value of another type, so an attribute of the
// wrong type is ignored.
template <typename T>
const T* get(const NSAttributes& attrs, NSAttributedStringKey key) {
    auto it = attrs.find(key);
    if (it == attrs.end()) return nullptr;
    return std::get_if<T>(&it->second);
}

// NaN and infinities become the fallback, so a bad offset or kern cannot spread into every
// position after it.
CGFloat finiteOr(CGFloat v, CGFloat fallback) { return std::isfinite(v) ? v : fallback; }

Style resolve(const NSAttributes& attrs, const FontMetricsProvider& provider) {
    Style s;
    if (auto* f = get<NSFont>(attrs, NSAttributedStringKey::font)) s.font = *f;
    if (auto* c = get<NSColor>(attrs, NSAttributedStringKey::foregroundColor)) s.color = *c;
    if (auto* c = get<NSColor>(attrs, NSAttributedStringKey::backgroundColor)) s.background = *c;
    if (auto* u = get<int>(attrs, NSAttributedStringKey::underlineStyle)) s.underline = *u;
    if (auto* c = get<NSColor>(attrs, NSAttributedStringKey::underlineColor)) s.underlineColor = *c;
    if (auto* u = get<int>(attrs, NSAttributedStringKey::strikethroughStyle)) s.strikethrough = *u;
    if (auto* l = get<std::string>(attrs, NSAttributedStringKey::link)) s.link = *l;
    if (auto* a = get<NSTextAttachment>(attrs, NSAttributedStringKey::attachment)) s.attachment = *a;
    if (auto* b = get<CGFloat>(attrs, NSAttributedStringKey::baselineOffset)) s.baselineOffset = finiteOr(*b, 0);
    if (auto* k = get<CGFloat>(attrs, NSAttributedStringKey::kern)) s.kern = finiteOr(*k, 0);
    if (auto* p = get<NSParagraphStyle>(attrs, NSAttributedStringKey::paragraphStyle)) s.paragraph = *p;
    // Metrics are looked up once per run, not per character.
    s.metrics = provider.metrics(s.font);
    return s;
}

// Size of an attachment's box: its bounds, or the image's size on the
// baseline when the bounds have no size.
CGRect attachmentBox(const NSTextAttachment& a) {
    // Bounds are used only when both sizes are positive and finite, and their x origin is ignored.
    // Otherwise the image sits on the baseline, and with no image the box has no size.
    if (a.bounds.size.width > 0 && a.bounds.size.height > 0 && std::isfinite(a.bounds.size.width) &&
        std::isfinite(a.bounds.size.height))
        return CGRect(0, finiteOr(a.bounds.origin.y, 0), a.bounds.size.width, a.bounds.size.height);
    CGSize s = a.image ? a.image->size() : CGSize{};
    return CGRect(0, 0, s.width, s.height);
}

// A piece of a line: consecutive clusters of one run, all white or none.
struct Item {
    // start and end are a UTF-16 range, `run` indexes `styles_`, and breakBefore marks a place
    // where a line may break. An ellipsis item has an empty range at the offset it stands for.
    std::size_t start = 0, end = 0;
    std::size_t run = 0;
    CGFloat width = 0;
    bool white = false;
    bool breakBefore = false;
    bool isEllipsis = false;
};

class Builder {
public:
    // Holds references to the options and provider and a view of the string's text, so a Builder
    // must not outlive any of them.
    Builder(const NSAttributedString& string, const TextLayout::Options& options,
            const FontMetricsProvider& provider)
        : text_(string.utf16String()), options_(options), provider_(provider) {
        breaks_ = TextBreaks::analyze(text_);
        runOf_.assign(text_.size(), 0);
        string.enumerateAttributes({0, text_.size()}, [&](const NSAttributes& attrs, NSRange range, bool&) {
            // Each enumerated range gets a style of its own, and `runOf_` maps every UTF-16 offset
            // to that style's index.
            for (std::size_t i = range.location; i < range.max(); ++i) runOf_[i] = styles_.size();
            styles_.push_back(resolve(attrs, provider_));
        });
        // An empty string enumerates nothing, so a default style is added and `styles_[0]` always
        // exists.
        if (styles_.empty()) styles_.push_back(resolve({}, provider_));
        // A missing width becomes 0, which means no limit. With a width of 200 and padding of 5,
        // 190 is available for text; negative or NaN padding counts as 0.
        CGFloat w = options.width.value_or(0);
        padding_ = std::max(0.0, finiteOr(options.lineFragmentPadding, 0));
        // "As wide as possible" (the greatest finite value) is no limit either;
        // aligning in it would lose the line widths to rounding.
        if (std::isfinite(w) && w > 0 && w < unlimitedWidth) {
            limited_ = true;
            available_ = std::max(0.0, w - 2 * padding_);
        } else {
            available_ = std::numeric_limits<CGFloat>::infinity();
        }
    }

    const std::vector<bool>& graphemes() const { return breaks_.grapheme; }
    const Style& style(std::size_t run) const { return styles_[run]; }
    // An index past the text, such as a caret at the end, takes the last run's style, or the first
    // style when the text is empty.
    const Style& styleAt(std::size_t index) const {
        return styles_[index < runOf_.size() ? runOf_[index] : (runOf_.empty() ? 0 : runOf_.back())];
    }

    // The text is cut into paragraphs at each separator, and CR LF is consumed as one. For
    // "ab\r\ncd", the first paragraph is [0, 2) and the next starts at 4. The loop ends when
    // `start` reaches n, so a trailing separator adds no empty line and empty text yields no
    // lines. The spacing added before a paragraph comes from the style of the separator that ended
    // the paragraph before it.
    void build(std::vector<TextLayoutLine>& lines) {
        std::size_t n = text_.size();
        std::size_t start = 0;
        CGFloat y = 0;
        bool stopped = false;
        while (start < n && !stopped) {
            std::size_t end = start;
            while (end < n && !isParagraphSeparator(text_[end])) ++end;
            std::size_t next = end;
            if (next < n) next += (text_[next] == u'\r' && next + 1 < n && text_[next + 1] == u'\n') ? 2 : 1;
            if (start > 0 && !lines.empty()) y += styleAt(start - 1).paragraph.paragraphSpacing;
            stopped = layoutParagraph(start, end, next, y, lines);
            start = next;
        }
    }

    const std::vector<NSTextAlignment>& alignments() const { return alignments_; }
    CGFloat available() const { return available_; }
    bool limited() const { return limited_; }
    CGFloat padding() const { return padding_; }

    // Width of the clusters of [start, end) in one run, measured one by one.
    CGFloat measure(std::size_t start, std::size_t end, std::size_t run) const {
        // A lone attachment character is as wide as its box. Other text is measured as one string,
        // with kern added once per cluster: 3 clusters with a kern of 1.5 add 4.5.
        const Style& s = styles_[run];
        if (s.attachment && end - start == 1 && text_[start] == NSTextAttachment::character)
            return attachmentBox(*s.attachment).size.width;
        std::string utf8 = utf8FromUTF16(std::u16string_view(text_).substr(start, end - start));
        std::size_t clusters = 0;
        for (std::size_t i = start; i < end; ++i) clusters += breaks_.grapheme[i] ? 1 : 0;
        return provider_.width(utf8, s.font) + s.kern * static_cast<CGFloat>(clusters);
    }

private:
    NSLineBreakMode modeAt(std::size_t start) const {
        // A line-break mode given in the options overrides the paragraph style.
        return options_.lineBreakMode.value_or(styleAt(start).paragraph.lineBreakMode);
    }

    bool isWhite(std::size_t i) const {
        char16_t c = text_[i];
        // A tab counts as white even where Pango does not mark it, so it can hang at a line end
        // like a space.
        return breaks_.white[i] || c == u'\t';
    }

    // Returns the start of the next cluster after i, capped at `limit`.
    std::size_t clusterEnd(std::size_t i, std::size_t limit) const {
        std::size_t j = i + 1;
        while (j < limit && !breaks_.grapheme[j]) ++j;
        return j;
    }

    bool isAttachmentAt(std::size_t i) const {
        return text_[i] == NSTextAttachment::character && styles_[runOf_[i]].attachment.has_value();
    }

    // A new item starts at every break opportunity (every cluster under character wrapping), at a
    // change of run or of whiteness, and on both sides of an attachment, so each attachment stands
    // alone. Widths are measured after grouping, one call per item.
    std::vector<Item> pieces(std::size_t start, std::size_t end, bool charWrap) const {
        std::vector<Item> items;
        for (std::size_t i = start; i < end;) {
            std::size_t j = clusterEnd(i, end);
            bool white = isWhite(i);
            bool opportunity = charWrap ? true : static_cast<bool>(breaks_.lineBreak[i]);
            bool attachment = isAttachmentAt(i);
            bool startNew = items.empty() || opportunity || runOf_[i] != items.back().run ||
                            white != items.back().white || attachment ||
                            isAttachmentAt(items.back().start);
            if (startNew) {
                Item item;
                item.start = i;
                item.end = j;
                item.run = runOf_[i];
                item.white = white;
                item.breakBefore = opportunity || items.empty();
                items.push_back(item);
            } else {
                items.back().end = j;
            }
            i = j;
        }
        for (Item& item : items) item.width = measure(item.start, item.end, item.run);
        return items;
    }

    // Splits items into single-cluster items that may each break, for truncation and for words too
    // wide to fit. Ellipsis items pass through unchanged.
    std::vector<Item> clusters(const std::vector<Item>& items) const {
        std::vector<Item> out;
        for (const Item& item : items) {
            if (item.isEllipsis) {
                out.push_back(item);
                continue;
            }
            for (std::size_t i = item.start; i < item.end;) {
                std::size_t j = clusterEnd(i, item.end);
                Item c = item;
                c.start = i;
                c.end = j;
                c.breakBefore = true;
                c.width = measure(i, j, item.run);
                out.push_back(c);
                i = j;
            }
        }
        return out;
    }

    // Trailing white items are left out, so spaces may hang past the edge. Widths 30 and then 5
    // for a space give 30.
    static CGFloat visibleWidth(const std::vector<Item>& items) {
        std::size_t k = items.size();
        while (k > 0 && items[k - 1].white) --k;
        CGFloat w = 0;
        for (std::size_t i = 0; i < k; ++i) w += items[i].width;
        return w;
    }

    static CGFloat fullWidth(const std::vector<Item>& items) {
        CGFloat w = 0;
        for (const Item& item : items) w += item.width;
        return w;
    }

    Item ellipsisItem(std::size_t at, std::size_t run) const {
        Item e;
        e.start = e.end = at;
        e.run = run;
        e.isEllipsis = true;
        e.width = provider_.width(ellipsis, styles_[run].font);
        return e;
    }

    // Replaces what does not fit in the available width with an ellipsis.
    std::vector<Item> truncate(const std::vector<Item>& items, NSLineBreakMode mode) const {
        // Truncation works cluster by cluster, and the line comes back unchanged when its visible
        // width fits.
        std::vector<Item> cs = clusters(items);
        if (cs.empty()) return cs;
        CGFloat budget = available_;
        if (visibleWidth(cs) <= budget + epsilon) return cs;
        std::vector<Item> out;
        if (mode == NSLineBreakMode::byTruncatingHead) {
            // The ellipsis goes first, taking the first cluster's offset, and clusters are kept
            // from the end while they fit after it. With a budget of 50, an ellipsis of 10 and
            // clusters of 8, five clusters fit (10 + 40 = 50) and a sixth would not.
            Item e = ellipsisItem(cs.front().start, cs.front().run);
            CGFloat used = e.width;
            std::size_t k = cs.size();
            while (k > 0 && used + cs[k - 1].width <= budget + epsilon) used += cs[--k].width;
            out.push_back(e);
            out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(k), cs.end());
        } else if (mode == NSLineBreakMode::byTruncatingMiddle) {
            std::size_t lo = 0, hi = cs.size();
            Item probe = ellipsisItem(0, cs.front().run);
            CGFloat used = probe.width;
            // Take from both ends in turn while they fit.
            bool left = true;
            bool progress = true;
            // A side whose next cluster does not fit is skipped while the other side may still
            // take clusters. The loop ends when a round adds nothing, and the ellipsis goes at
            // `lo`.
            while (lo < hi && progress) {
                progress = false;
                for (int side = 0; side < 2 && lo < hi; ++side, left = !left) {
                    const Item& c = left ? cs[lo] : cs[hi - 1];
                    if (used + c.width > budget + epsilon) continue;
                    used += c.width;
                    if (left) ++lo;
                    else --hi;
                    progress = true;
                }
            }
            out.insert(out.end(), cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(lo));
            std::size_t at = lo < cs.size() ? cs[lo].start : cs.back().end;
            out.push_back(ellipsisItem(at, cs[std::min(lo, cs.size() - 1)].run));
            out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(hi), cs.end());
        } else {
            // Here the tail is kept, with room for the ellipsis reserved as each cluster is added.
            std::size_t k = 0;
            CGFloat used = 0;
            Item e = ellipsisItem(0, cs.front().run);
            while (k < cs.size() && used + cs[k].width + e.width <= budget + epsilon) used += cs[k++].width;
            // No white space right before the ellipsis.
            while (k > 0 && cs[k - 1].white) --k;
            out.insert(out.end(), cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(k));
            std::size_t ref = std::min(k, cs.size() - 1);
            // The ellipsis takes the offset of the first dropped cluster, or the end when none was
            // dropped.
            out.push_back(ellipsisItem(k < cs.size() ? cs[k].start : cs.back().end, cs[ref].run));
        }
        return out;
    }

    // Greedy filling of lines by words; a word wider than a line alone is
    // broken between clusters.
    std::vector<std::vector<Item>> wrap(const std::vector<Item>& items) const {
        std::vector<std::vector<Item>> lines;
        std::vector<Item> current;
        CGFloat advance = 0;
        auto flush = [&] {
            lines.push_back(std::move(current));
            current.clear();
            advance = 0;
        };
        for (std::size_t i = 0; i < items.size();) {
            // A word is an item that may break before it, together with the items after it up to
            // the next such item.
            std::size_t j = i + 1;
            while (j < items.size() && !items[j].breakBefore) ++j;
            std::vector<Item> word(items.begin() + static_cast<std::ptrdiff_t>(i),
                                   items.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
            CGFloat visible = visibleWidth(word);
            CGFloat full = 0;
            for (const Item& it : word) full += it.width;
            // A word goes to a new line when its visible width does not fit after what the line
            // holds. The check uses `advance`, which includes the previous word's trailing spaces.
            // With 100 available, an advance of 70 and a word of 40, the line is flushed first.
            if (!current.empty() && advance + visible > available_ + epsilon) flush();
            if (current.empty() && visible > available_ + epsilon) {
                // Spaces never force a new line here, so they stay hanging at the end of a line.
                for (const Item& c : clusters(word)) {
                    if (!current.empty() && !c.white && advance + c.width > available_ + epsilon) flush();
                    current.push_back(c);
                    advance += c.width;
                }
                continue;
            }
            current.insert(current.end(), word.begin(), word.end());
            advance += full;
        }
        if (!current.empty()) flush();
        return lines;
    }

    // Returns true when the line limit stopped the layout.
    bool layoutParagraph(std::size_t start, std::size_t end, std::size_t next, CGFloat& y,
                         std::vector<TextLayoutLine>& lines) {
        // Wrapping happens only with a limited width. Truncation applies only to a paragraph that
        // does not wrap, so it is always a single line, and an empty paragraph still yields one
        // empty line.
        NSLineBreakMode mode = modeAt(start);
        bool wraps = mode == NSLineBreakMode::byWordWrapping || mode == NSLineBreakMode::byCharWrapping;
        std::vector<Item> items = pieces(start, end, mode == NSLineBreakMode::byCharWrapping);
        std::vector<std::vector<Item>> itemLines;
        std::vector<bool> truncated;
        if (items.empty()) {
            itemLines.emplace_back();
        } else if (wraps && limited_) {
            itemLines = wrap(items);
        } else {
            itemLines.push_back(items);
        }
        truncated.assign(itemLines.size(), false);
        bool truncating = mode == NSLineBreakMode::byTruncatingHead || mode == NSLineBreakMode::byTruncatingTail ||
                          mode == NSLineBreakMode::byTruncatingMiddle;
        if (!wraps && truncating && limited_ && visibleWidth(itemLines[0]) > available_ + epsilon) {
            itemLines[0] = truncate(itemLines[0], mode);
            truncated[0] = true;
        }

        bool stopped = false;
        // `room` is the number of lines still allowed. Layout stops when the paragraph needs more
        // lines than that, or exactly fills them while more text follows. With a limit of 3, 2
        // lines already made and a paragraph of 2 lines, only its first line is kept and layout
        // stops.
        int limit = options_.maximumNumberOfLines;
        if (limit > 0) {
            std::size_t room = lines.size() >= static_cast<std::size_t>(limit)
                                   ? 0
                                   : static_cast<std::size_t>(limit) - lines.size();
            bool moreAfter = next < text_.size();
            if (itemLines.size() > room || (itemLines.size() == room && moreAfter)) stopped = true;
            if (itemLines.size() > room) {
                // With no room left, no line of this paragraph is added.
                if (room == 0) return true;
                bool cut = itemLines.size() > room;
                itemLines.resize(room);
                truncated.resize(room);
                if (cut && options_.truncatesLastVisibleLine && limited_) {
                    // The last line takes the rest of the paragraph, cut at its tail.
                    std::size_t from = itemLines.back().empty() ? start : itemLines.back().front().start;
                    std::vector<Item> rest;
                    for (const Item& it : items)
                        if (it.start >= from) rest.push_back(it);
                    itemLines.back() = truncate(rest, NSLineBreakMode::byTruncatingTail);
                    truncated.back() = true;
                }
            }
        }

        for (std::size_t k = 0; k < itemLines.size(); ++k) {
            const std::vector<Item>& li = itemLines[k];
            TextLayoutLine line;
            // The first line of a paragraph starts at the paragraph's start. A line ends where the
            // next one begins, except the last line and any truncated line, which end at `next`
            // and so also cover the separator and any hidden text.
            std::size_t lineStart = li.empty() ? start : std::min(li.front().start, li.back().start);
            std::size_t lineEnd = k + 1 < itemLines.size() && !itemLines[k + 1].empty() ? itemLines[k + 1].front().start
                                                                                         : next;
            if (truncated[k]) lineEnd = next;
            if (k == 0) lineStart = start;
            line.range = {lineStart, lineEnd - lineStart};
            line.truncated = truncated[k];
            // Spaces hang only where a line wraps; at the end of a
            // paragraph they take room, so a title of spaces is as wide as
            // they are.
            bool wrapsHere = k + 1 < itemLines.size();
            line.width = wrapsHere || truncated[k] ? visibleWidth(li) : fullWidth(li);
            fillRuns(line, li, start);
            // Line spacing goes only between lines of one paragraph. One alignment is recorded per
            // line, in the same order as `lines`.
            if (k > 0) y += styleAt(start).paragraph.lineSpacing;
            alignments_.push_back(options_.alignment.value_or(styleAt(start).paragraph.alignment));
            line.y = y;
            y += line.height;
            lines.push_back(std::move(line));
        }
        return stopped;
    }

    void fillRuns(TextLayoutLine& line, const std::vector<Item>& items, std::size_t paragraphStart) const {
        // Runs are placed from x = 0; the constructor later shifts them by the line's alignment
        // offset.
        CGFloat x = 0;
        CGFloat ascent = 0, descent = 0, leading = 0;
        auto account = [&](CGFloat a, CGFloat d, CGFloat l) {
            ascent = std::max(ascent, a);
            descent = std::max(descent, d);
            leading = std::max(leading, l);
        };
        // Style of each run made so far, and whether it may grow.
        std::vector<std::size_t> runStyles;
        bool lastMayGrow = false;
        for (const Item& item : items) {
            const Style& s = styles_[item.run];
            bool attachment = !item.isEllipsis && s.attachment && item.end - item.start == 1 &&
                              text_[item.start] == NSTextAttachment::character;
            // Touching items of the same run are merged into one run. Attachments and ellipses
            // always get a run of their own and never absorb the item after them.
            bool merge = lastMayGrow && !attachment && !item.isEllipsis && runStyles.back() == item.run &&
                         line.runs.back().range.max() == item.start;
            if (merge) {
                TextLayoutRun& run = line.runs.back();
                run.range.length = item.end - run.range.location;
                run.text += utf8FromUTF16(text_.substr(item.start, item.end - item.start));
                run.width += item.width;
            } else {
                TextLayoutRun run;
                run.range = {item.start, item.end - item.start};
                run.text = item.isEllipsis ? std::string(ellipsis)
                                           : utf8FromUTF16(text_.substr(item.start, item.end - item.start));
                run.font = s.font;
                run.color = s.color;
                run.backgroundColor = s.background;
                run.underlineStyle = s.underline;
                run.underlineColor = s.underlineColor;
                run.strikethroughStyle = s.strikethrough;
                run.link = s.link;
                run.baselineOffset = s.baselineOffset;
                run.x = x;
                run.width = item.width;
                if (attachment) {
                    run.attachment = s.attachment;
                    CGRect box = attachmentBox(*s.attachment);
                    run.ascent = std::max(0.0, box.origin.y + box.size.height);
                    run.descent = std::max(0.0, -box.origin.y);
                } else {
                    // A baseline offset raises the ascent and lowers the descent, each kept at
                    // zero or more. An ascender of 10, a descender of -3 and an offset of 4 give
                    // an ascent of 14 and a descent of 0.
                    run.ascent = std::max(0.0, s.metrics.ascender + s.baselineOffset);
                    run.descent = std::max(0.0, -s.metrics.descender - s.baselineOffset);
                }
                line.runs.push_back(std::move(run));
                runStyles.push_back(item.run);
            }
            lastMayGrow = !attachment && !item.isEllipsis;
            account(line.runs.back().ascent, line.runs.back().descent, attachment ? 0 : s.metrics.leading);
            x += item.width;
        }
        // An empty line takes the metrics of the style where it starts, so a blank line still has
        // height.
        if (items.empty()) {
            const Style& s = styleAt(line.range.location < text_.size() ? line.range.location : paragraphStart);
            account(s.metrics.ascender, -s.metrics.descender, s.metrics.leading);
        }
        CGFloat natural = ascent + descent + leading;
        CGFloat height = natural;
        const NSParagraphStyle& p = styleAt(paragraphStart).paragraph;
        // A value of 0 means no minimum or maximum, and the maximum is applied last, so it wins.
        // Ascent 10, descent 3 and leading 2 give a height of 15 and a baseline of 10; with a
        // maximum of 12, the baseline is 7.
        if (p.minimumLineHeight > 0) height = std::max(height, p.minimumLineHeight);
        if (p.maximumLineHeight > 0) height = std::min(height, p.maximumLineHeight);
        line.height = height;
        line.baseline = std::max(0.0, height - descent - leading);
    }

    std::u16string_view text_;
    const TextLayout::Options& options_;
    const FontMetricsProvider& provider_;
    TextBreaks breaks_;
    std::vector<std::size_t> runOf_;
    std::vector<Style> styles_;
    std::vector<NSTextAlignment> alignments_;  // one per line
    CGFloat available_ = 0;
    CGFloat padding_ = 0;
    bool limited_ = false;
};

}  // namespace

// The grapheme flags are kept for `boxes`. With no lines, the first style's ascender is the first
// baseline and the used rectangle is zero.
TextLayout::TextLayout(const NSAttributedString& string, const Options& options)
    : string_(string), provider_(currentFontMetricsProviderShared()) {
    Builder builder(string_, options, *provider_);
    graphemes_ = builder.graphemes();
    builder.build(lines_);

    const Style& first = builder.styleAt(0);
    emptyLineHeight_ = first.metrics.lineHeight();
    firstBaseline_ = lines_.empty() ? first.metrics.ascender : lines_.front().y + lines_.front().baseline;
    if (lines_.empty()) {
        usedRect_ = CGRect::zero;
        return;
    }

    // Alignment within the container, or within the widest line when the
    // width has no limit.
    CGFloat widest = 0;
    for (const TextLayoutLine& line : lines_) widest = std::max(widest, line.width);
    // Alignment uses the container's width, or the widest line when there is no limit. With 200
    // available, a centred line of 150 is offset by 25, plus the padding.
    CGFloat room = builder.limited() ? builder.available() : widest;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        TextLayoutLine& line = lines_[k];
        NSTextAlignment alignment = builder.alignments()[k];
        CGFloat free = std::max(0.0, room - line.width);
        CGFloat offset = 0;
        if (alignment == NSTextAlignment::right) offset = free;
        if (alignment == NSTextAlignment::center) offset = free / 2;
        line.x = builder.padding() + offset;
        for (TextLayoutRun& run : line.runs) run.x += line.x;
    }

    // The used rectangle spans the lines' horizontal extents plus padding on both sides, and
    // reaches from the top down to the bottom of the last line.
    CGFloat minX = lines_.front().x, maxX = 0;
    for (const TextLayoutLine& line : lines_) {
        minX = std::min(minX, line.x);
        maxX = std::max(maxX, line.x + line.width);
    }
    const TextLayoutLine& last = lines_.back();
    usedRect_ = CGRect(minX - builder.padding(), 0, maxX - minX + 2 * builder.padding(), last.y + last.height);
}

CGFloat TextLayout::lastBaselineOffset() const {
    // With no lines, this is the first baseline, taken from the font's ascender.
    if (lines_.empty()) return firstBaseline_;
    return lines_.back().y + lines_.back().baseline;
}

// Returns one rectangle per grapheme cluster, each as tall as the line. An empty range such as an
// ellipsis, or an attachment, gets one box for the whole run.
std::vector<TextLayout::Box> TextLayout::boxes(const TextLayoutLine& line) const {
    std::vector<Box> out;
    const std::u16string& text = string_.utf16String();
    for (const TextLayoutRun& run : line.runs) {
        CGRect runRect(run.x, line.y, run.width, line.height);
        if (run.range.length == 0 || run.attachment) {
            out.push_back({run.range, runRect});
            continue;
        }
        std::vector<std::pair<NSRange, CGFloat>> parts;
        CGFloat total = 0;
        for (std::size_t i = run.range.location; i < run.range.max();) {
            std::size_t j = i + 1;
            while (j < run.range.max() && !graphemes_[j]) ++j;
            CGFloat w = provider_->width(utf8FromUTF16(std::u16string_view(text).substr(i, j - i)), run.font);
            parts.push_back({NSRange{i, j - i}, w});
            total += w;
            i = j;
        }
        // Clusters measured alone may differ a little from the run; share
        // the run's width out in proportion.
        CGFloat factor = total > 0 ? run.width / total : 0;
        CGFloat x = run.x;
        for (auto& [range, w] : parts) {
            // With a run width of 30 and clusters measured at 10 and 22, the factor is 0.9375,
            // giving widths of 9.375 and 20.625. Clusters with no measured width share the run
            // equally.
            CGFloat width = total > 0 ? w * factor : run.width / static_cast<CGFloat>(parts.size());
            out.push_back({range, CGRect(x, line.y, width, line.height)});
            x += width;
        }
    }
    return out;
}

// Only the first line whose vertical band holds the point is searched. A point beside every box of
// that line, or outside all lines, gives no index.
std::optional<std::size_t> TextLayout::characterIndex(CGPoint at) const {
    for (const TextLayoutLine& line : lines_) {
        if (at.y < line.y || at.y >= line.y + line.height) continue;
        for (const Box& box : boxes(line))
            if (at.x >= box.rect.minX() && at.x < box.rect.maxX()) return box.range.location;
        return std::nullopt;
    }
    return std::nullopt;
}

std::size_t TextLayout::insertionIndex(CGPoint at) const {
    if (lines_.empty()) return 0;
    // The last line whose top is at or above the point is chosen, so a point above the text uses
    // the first line.
    const TextLayoutLine* line = &lines_.front();
    for (const TextLayoutLine& l : lines_)
        if (at.y >= l.y) line = &l;
    std::vector<Box> bs = boxes(*line);
    if (bs.empty()) return line->range.location;
    for (const Box& box : bs) {
        // The point goes before the first cluster whose midpoint is to its right, and otherwise
        // after the line's last box.
        if (at.x < box.rect.midX()) return box.range.location;
    }
    const Box& lastBox = bs.back();
    std::size_t end = lastBox.range.max();
    // The end of a wrapped line is the start of the next one: stay before
    // its break.
    if (&lines_.back() != line && end == line->range.max() && end > line->range.location) return end;
    return end;
}

CGRect TextLayout::boundingRect(NSRange range) const {
    CGRect result = CGRect::null;
    for (const TextLayoutLine& line : lines_) {
        for (const Box& box : boxes(line)) {
            // An empty box such as an ellipsis counts when the range contains its offset. With no
            // matching box, the result is a zero rectangle rather than a null one.
            bool inside = box.range.length == 0 ? range.contains(box.range.location)
                                                : NSIntersectionRange(box.range, range).length > 0;
            if (inside) result = result.union_(box.rect);
        }
    }
    return result.isNull() ? CGRect::zero : result;
}

CGRect TextLayout::caretRect(std::size_t index) const {
    // Text with no lines gets a caret at the origin that is one empty line tall.
    if (lines_.empty()) return CGRect(0, 0, 0, emptyLineHeight_);
    for (const TextLayoutLine& line : lines_) {
        bool lastLine = &line == &lines_.back();
        // An index at the end of a line belongs to the next line, except on the last line, which
        // also takes any index past it.
        if (index < line.range.location || (index >= line.range.max() && !lastLine)) continue;
        for (const Box& box : boxes(line))
            if (box.range.location >= index) return CGRect(box.rect.minX(), line.y, 0, line.height);
        return CGRect(line.x + line.width, line.y, 0, line.height);
    }
    const TextLayoutLine& last = lines_.back();
    return CGRect(last.x + last.width, last.y, 0, last.height);
}
