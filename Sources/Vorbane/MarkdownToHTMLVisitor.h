#pragma once

#include <string>

struct cmark_node;

// A Markdown document parsed by cmark-gfm with the "table", "strikethrough"
// and "tasklist" extensions attached. Owns the node tree.
class MarkdownDocument {
public:
    explicit MarkdownDocument(const std::string& text);
    ~MarkdownDocument();
    MarkdownDocument(const MarkdownDocument&) = delete;
    MarkdownDocument& operator=(const MarkdownDocument&) = delete;

    // The `document` node; lives as long as this object.
    cmark_node* node() const { return root_; }

private:
    cmark_node* root_;
};

// Writes a compact HTML fragment for a cmark-gfm node tree: no line breaks
// between elements and text written as it stands (the fragment is meant
// for the scripts' own pages), but link targets and image sources are
// escaped so that a quote cannot leave the attribute. Targets whose scheme
// is not http, https or mailto are dropped, as if missing (no script or
// data URLs), and raw HTML is escaped, shown as text. The walk is
// iterative, so deeply nested input cannot exhaust the stack. A pure
// function of the tree; callable from any thread.
struct MarkdownToHTMLVisitor {
    std::string html(cmark_node* node) const;
};

// Parses the text and converts the whole document.
std::string markdownToHTML(const std::string& text);
