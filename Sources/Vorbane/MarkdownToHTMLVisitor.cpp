/*
 * Turns Markdown into an HTML fragment with cmark-gfm. MarkdownDocument registers the core
 * extensions once per process, attaches those of table, strikethrough and tasklist that are found,
 * and owns the parsed tree. MarkdownToHTMLVisitor::html walks that tree with a cmark iterator,
 * writing an opening tag on enter events and a closing tag on exit events. Text, code and raw HTML
 * pass through escaped; link and image targets go through a scheme check. Table cells take their
 * alignment from their table. markdownToHTML runs both steps for one string.
 */
#include "MarkdownToHTMLVisitor.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

void registerExtensions() {
    // Registration fills a process-wide list without a lock of its own.
    static std::once_flag once;
    // call_once runs registration once even when documents are built on several threads at the
    // same time.
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// For attribute values and for raw HTML, which is shown as text.
std::string escaped(const std::string& text) {
    // Each character is looked at once, so an inserted "&amp;" is never escaped again; "a<b"
    // becomes "a&lt;b".
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a browser would open the target as http, https or mailto, or
// relative to the page. Browsers skip blanks and control characters in
// front and tabs and line breaks anywhere, so those cannot hide a scheme.
bool isSafeTarget(const char* url) {
    const char* p = url;
    while (*p && static_cast<unsigned char>(*p) <= 0x20) ++p;
    std::string scheme;
    for (; *p; ++p) {
        const char c = *p;
        // Tabs and line breaks are ignored, so "jav\tascript:x" reads as the scheme "javascript"
        // and is rejected.
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // A colon ends the scheme. A colon before any letter leaves the scheme empty, which is
        // taken as relative.
        if (c == ':') return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
        const bool schemeCharacter =
            isASCIILetter(c) || (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        // Any other character before a colon means there is no scheme. "page.html?x=a:b" stops at
        // '?' and is relative.
        if (!schemeCharacter) return true;
        // OR-ing 0x20 lowercases letters and leaves digits, '+', '-' and '.' unchanged, so "HTTPS"
        // compares as "https".
        scheme += static_cast<char>(c | 0x20);
    }
    // Text without any colon is relative.
    return true;
}

// The node's target, empty when missing or unsafe.
std::string safeTarget(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    return url && isSafeTarget(url) ? url : "";
}

std::string literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? text : "";
}

bool hasType(cmark_node* node, const char* type) {
    const char* name = cmark_node_get_type_string(node);
    return name && std::strcmp(name, type) == 0;
}

bool isHeaderRow(cmark_node* row) {
    // A header row shows up either as its own node type or as a table row flagged as the header.
    return hasType(row, "table_header") || (hasType(row, "table_row") && cmark_gfm_extensions_get_table_row_is_header(row));
}

std::string cellStyle(cmark_node* cell) {
    cmark_node* row = cmark_node_parent(cell);
    if (!row) return "";
    // Rows stand directly in their table, the header row as well.
    cmark_node* table = cmark_node_parent(row);
    if (!table || !hasType(table, "table")) return "";
    int column = 0;
    // The column index is the number of cells in front of this one in its row.
    for (cmark_node* n = cmark_node_previous(cell); n; n = cmark_node_previous(n)) ++column;
    uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    // No alignment data, or a column past the table's recorded count, gives no style.
    if (!alignments || column >= columns) return "";
    switch (alignments[column]) {
        case 'l': return "text-align: left";
        case 'c': return "text-align: center";
        // Right-aligned cells also keep from wrapping.
        case 'r': return "text-align: right; white-space: nowrap;";
        default: return "";
    }
}

using Iterator = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

}  // namespace

MarkdownDocument::MarkdownDocument(const std::string& text) {
    registerExtensions();
    // The parser is freed when the constructor returns; the tree returned by cmark_parser_finish
    // stays and is freed in the destructor.
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                       cmark_parser_free);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        // An extension that is not registered is skipped, and parsing goes on without it.
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    root_ = cmark_parser_finish(parser.get());
}

MarkdownDocument::~MarkdownDocument() {
    if (root_) cmark_node_free(root_);
}

std::string MarkdownToHTMLVisitor::html(cmark_node* root) const {
    std::string out;
    if (!root) return out;
    // One flag per open table: whether its body part has been opened.
    std::vector<bool> tableBodies;
    Iterator iter(cmark_iter_new(root), cmark_iter_free);
    // Leaf nodes (text, code, raw HTML, breaks) come only as enter events, so their whole output
    // is written in one step.
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const bool enter = event == CMARK_EVENT_ENTER;
        switch (cmark_node_get_type(node)) {
            // These write no markup of their own, but their children are still visited.
            case CMARK_NODE_DOCUMENT:
            case CMARK_NODE_CUSTOM_BLOCK:
            case CMARK_NODE_CUSTOM_INLINE:
            case CMARK_NODE_THEMATIC_BREAK:
                break;
            case CMARK_NODE_BLOCK_QUOTE: out += enter ? "<blockquote>" : "</blockquote>"; break;
            // A code block shares the inline-code output.
            case CMARK_NODE_CODE_BLOCK:
            // Text is escaped like raw HTML: an entity such as &lt;script&gt;
            // or a backslash-escaped "<" would otherwise become markup.
            case CMARK_NODE_CODE: out += "<code>" + escaped(literal(node)) + "</code>"; break;
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE: out += escaped(literal(node)); break;
            case CMARK_NODE_TEXT: out += escaped(literal(node)); break;
            case CMARK_NODE_HEADING: {
                // The heading level becomes the tag number, for example "<h2>" and "</h2>".
                std::string level = std::to_string(cmark_node_get_heading_level(node));
                out += (enter ? "<h" : "</h") + level + ">";
                break;
            }
            case CMARK_NODE_ITEM: out += enter ? "<li>" : "</li>"; break;
            case CMARK_NODE_LIST:
                if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                    out += enter ? "<ol>" : "</ol>";
                } else {
                    out += enter ? "<ul>" : "</ul>";
                }
                break;
            case CMARK_NODE_PARAGRAPH: out += enter ? "<p>" : "</p>"; break;
            case CMARK_NODE_EMPH: out += enter ? "<em>" : "</em>"; break;
            case CMARK_NODE_STRONG: out += enter ? "<strong>" : "</strong>"; break;
            case CMARK_NODE_IMAGE:
                // The alternative text below is dropped.
                if (enter) {
                    out += "<img src=\"" + escaped(safeTarget(node)) + "\">";
                    // Jumping to the image's exit event skips its children, the alternative text.
                    // That exit event reaches this case again and writes nothing.
                    cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
                }
                break;
            case CMARK_NODE_LINEBREAK:
            // Soft breaks become "<br/>" too, so line breaks inside a paragraph survive.
            case CMARK_NODE_SOFTBREAK: out += "<br/>"; break;
            case CMARK_NODE_LINK:
                if (enter) {
                    std::string url = safeTarget(node);
                    // A link whose target is dropped still shows its text, pointing at "#".
                    out += "<a href=\"" + (url.empty() ? std::string("#") : escaped(url)) + "\">";
                } else {
                    out += "</a>";
                }
                break;
            default:
                if (hasType(node, "strikethrough")) {
                    out += enter ? "<del>" : "</del>";
                } else if (hasType(node, "table")) {
                    if (enter) {
                        out += "<table>";
                        tableBodies.push_back(false);
                    } else {
                        // A table that has only a header row never opened a body, so an empty one
                        // is opened here to match the closing tags.
                        if (!tableBodies.empty() && !tableBodies.back()) out += "<tbody>";
                        out += "</tbody></table>";
                        if (!tableBodies.empty()) tableBodies.pop_back();
                    }
                } else if (isHeaderRow(node)) {
                    out += enter ? "<thead><tr>" : "</tr></thead>";
                } else if (hasType(node, "table_row")) {
                    // The first body row of the innermost table opens its body once.
                    if (enter && !tableBodies.empty() && !tableBodies.back()) {
                        out += "<tbody>";
                        tableBodies.back() = true;
                    }
                    out += enter ? "<tr>" : "</tr>";
                } else if (hasType(node, "table_cell")) {
                    // A cell without an alignment gets an empty style attribute.
                    out += enter ? "<td style=\"" + escaped(cellStyle(node)) + "\">" : "</td>";
                }
                // Any other kind contributes only its children.
                break;
        }
    }
    return out;
}

std::string markdownToHTML(const std::string& text) {
    MarkdownDocument document(text);
    // The document lives until the string is built, so the tree stays valid throughout the walk.
    return MarkdownToHTMLVisitor().html(document.node());
}
