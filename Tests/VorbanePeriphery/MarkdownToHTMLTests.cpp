/*
 * Checks markdownToHTML against exact expected HTML, mostly through one parameterised test that
 * compares the whole output for each Case. Two instantiations feed it: one table covers each node
 * kind the converter writes, the other covers link and image targets and raw HTML. Each row's name
 * becomes its test's name, so a failure points at the row. Two plain tests follow: one on very
 * deep nesting, and one converting a parsed document's node directly with MarkdownToHTMLVisitor.
 */
#include <gtest/gtest.h>

#include <string>

#include "MarkdownToHTMLVisitor.h"

namespace {

// One table row. name becomes the gtest parameter name, so it must be unique within its table and
// made only of letters, digits and underscores.
struct Case {
    const char* name;
    std::string markdown;
    std::string html;
};

class MarkdownToHTML : public ::testing::TestWithParam<Case> {};

// The whole string is compared, so the expected texts hold no whitespace between elements.
// Newlines appear only where the converter keeps them, inside code and escaped raw HTML.
TEST_P(MarkdownToHTML, WritesTheNodeKinds) {
    EXPECT_EQ(markdownToHTML(GetParam().markdown), GetParam().html);
}

// Beyond the tag mapping, the rows pin down these rules. Soft and hard breaks both become <br/>,
// and list items always wrap a paragraph. An ordered list drops its start number, and a fenced
// block its language. A task item drops its checkbox, an image its alt text and title, and a link
// its title. A thematic break writes nothing. In tables, every cell is a td with a style
// attribute, empty when there is no alignment, and right alignment also adds nowrap. A short row
// is filled with empty cells styled like their column, and a table without rows still writes an
// empty tbody.
const Case kCases[] = {
    {"Empty", "", ""},
    {"HeadingAndParagraph", "# Title\n\nHello *you*\n", "<h1>Title</h1><p>Hello <em>you</em></p>"},
    {"HeadingLevels", "###### six\n", "<h6>six</h6>"},
    {"TightListKeepsParagraphs", "- a\n- b\n", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"},
    {"OrderedListWithoutStart", "3. x\n4. y\n", "<ol><li><p>x</p></li><li><p>y</p></li></ol>"},
    {"SoftBreak", "one\ntwo\n", "<p>one<br/>two</p>"},
    {"HardBreak", "one  \ntwo\n", "<p>one<br/>two</p>"},
    {"TextEscaped", "a < b & c\n", "<p>a &lt; b &amp; c</p>"},
    {"FencedCode", "```swift\nlet a = 1 < 2\n```\n", "<code>let a = 1 &lt; 2\n</code>"},
    {"InlineCode", "use `x<y`\n", "<p>use <code>x&lt;y</code></p>"},
    {"ThematicBreak", "---\n", ""},
    {"Strong", "**bold**\n", "<p><strong>bold</strong></p>"},
    {"Strikethrough", "~~old~~\n", "<p><del>old</del></p>"},
    {"TaskListLosesCheckedState", "- [x] done\n- [ ] open\n", "<ul><li><p>done</p></li><li><p>open</p></li></ul>"},
    {"Image", "![alt text](pic.png \"title\")\n", "<p><img src=\"pic.png\"></p>"},
    {"ImageWithoutSource", "![alt]()\n", "<p><img src=\"\"></p>"},
    {"Link", "[here](https://example.org/a?b=1 \"t\")\n", "<p><a href=\"https://example.org/a?b=1\">here</a></p>"},
    {"LinkWithoutTarget", "[here]()\n", "<p><a href=\"#\">here</a></p>"},
    {"BlockQuote", "> quoted\n", "<blockquote><p>quoted</p></blockquote>"},
    // Attribute values cannot be left by a quote, whatever the URL holds.
    {"LinkQuoteEscaped", "[x](<a\"onclick=\"evil()>)\n", "<p><a href=\"a&quot;onclick=&quot;evil()\">x</a></p>"},
    {"LinkEntityQuoteEscaped", "[x](a&quot;b)\n", "<p><a href=\"a&quot;b\">x</a></p>"},
    {"ImageQuoteEscaped", "![x](p\"onerror=\"a<b>.png)\n", "<p><img src=\"p&quot;onerror=&quot;a&lt;b&gt;.png\"></p>"},
    {"AmpersandInURLEscaped", "[x](a?b=1&c=2)\n", "<p><a href=\"a?b=1&amp;c=2\">x</a></p>"},
    {"Table",
     "| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |\n",
     "<table><thead><tr><td style=\"\">a</td><td style=\"text-align: right; white-space: nowrap;\">b</td></tr></thead>"
     "<tbody><tr><td style=\"\">1</td><td style=\"text-align: right; white-space: nowrap;\">2</td></tr>"
     "<tr><td style=\"\">3</td><td style=\"text-align: right; white-space: nowrap;\">4</td></tr></tbody></table>"},
    {"TableAlignments",
     "| l | c | r | n |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n",
     "<table><thead><tr><td style=\"text-align: left\">l</td><td style=\"text-align: center\">c</td>"
     "<td style=\"text-align: right; white-space: nowrap;\">r</td><td style=\"\">n</td></tr></thead>"
     "<tbody><tr><td style=\"text-align: left\">1</td><td style=\"text-align: center\">2</td>"
     "<td style=\"text-align: right; white-space: nowrap;\">3</td><td style=\"\">4</td></tr></tbody></table>"},
    {"TableHeaderOnly", "| a |\n|---|\n", "<table><thead><tr><td style=\"\">a</td></tr></thead><tbody></tbody></table>"},
    {"TableShortRowIsFilled", "| a | b |\n|---|:-:|\n| 1 |\n",
     "<table><thead><tr><td style=\"\">a</td><td style=\"text-align: center\">b</td></tr></thead>"
     "<tbody><tr><td style=\"\">1</td><td style=\"text-align: center\"></td></tr></tbody></table>"},
    {"TableInlineContent", "| *a* | [b](u) |\n|---|---|\n| ~~c~~ | `d` |\n",
     "<table><thead><tr><td style=\"\"><em>a</em></td><td style=\"\"><a href=\"u\">b</a></td></tr></thead>"
     "<tbody><tr><td style=\"\"><del>c</del></td><td style=\"\"><code>d</code></td></tr></tbody></table>"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, MarkdownToHTML, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Link and image targets with a scheme other than http, https or mailto are
// dropped, as when missing; relative ones stay. Raw HTML is written as text.
const Case kSafetyCases[] = {
    {"LinkJavaScript", "[x](javascript:alert(1))\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkSchemeCaseAndLeadingBlank", "[x](&#32;&#32;JaVaScRiPt:alert(1))\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkLeadingControl", "[x](&#1;javascript:alert(1))\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkTabInsideScheme", "[x](java&#9;script:alert(1))\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkEntityColon", "[x](javascript&#58;alert(1))\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkVBScript", "[x](vbscript:msgbox)\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkData", "[x](data:text/html;base64,PHNjcmlwdD4=)\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkFile", "[x](file:///etc/passwd)\n", "<p><a href=\"#\">x</a></p>"},
    {"LinkReference", "[x][r]\n\n[r]: javascript:alert(1)\n", "<p><a href=\"#\">x</a></p>"},
    {"Autolink", "<javascript:alert(1)>\n", "<p><a href=\"#\">javascript:alert(1)</a></p>"},
    {"ImageJavaScript", "![x](javascript:alert(1))\n", "<p><img src=\"\"></p>"},
    {"ImageData", "![x](data:image/png;base64,AAAA)\n", "<p><img src=\"\"></p>"},
    {"LinkHTTPKept", "[x](HTTP://a.org/)\n", "<p><a href=\"HTTP://a.org/\">x</a></p>"},
    {"LinkMailtoKept", "[x](mailto:a@b.org)\n", "<p><a href=\"mailto:a@b.org\">x</a></p>"},
    {"LinkFragmentKept", "[x](#part)\n", "<p><a href=\"#part\">x</a></p>"},
    {"LinkRelativeWithColonKept", "[x](a/b:c?d=e:f)\n", "<p><a href=\"a/b:c?d=e:f\">x</a></p>"},
    {"LinkHostRelativeKept", "[x](//a.org/p)\n", "<p><a href=\"//a.org/p\">x</a></p>"},
    {"ImageHTTPSKept", "![x](https://a.org/p.png)\n", "<p><img src=\"https://a.org/p.png\"></p>"},
    {"HTMLBlockEscaped", "<div class=\"x\">\nraw\n</div>\n", "&lt;div class=&quot;x&quot;&gt;\nraw\n&lt;/div&gt;\n"},
    {"ScriptBlockEscaped", "<script>alert(1)</script>\n", "&lt;script&gt;alert(1)&lt;/script&gt;\n"},
    {"HTMLInlineEscaped", "a <b>b</b>\n", "<p>a &lt;b&gt;b&lt;/b&gt;</p>"},
    {"ImageTagEscaped", "x <img src=x onerror=alert(1)>\n", "<p>x &lt;img src=x onerror=alert(1)&gt;</p>"},
    {"EntityTagStaysText", "&lt;script&gt;alert(1)&lt;/script&gt;\n", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
    {"BackslashTagStaysText", "\\<img src=x onerror=alert(1)>\n", "<p>&lt;img src=x onerror=alert(1)&gt;</p>"},
    {"TagInCodeStaysText", "`<script>x</script>`\n", "<p><code>&lt;script&gt;x&lt;/script&gt;</code></p>"},
};

// Runs the same test over the second table. There an unwanted scheme gives the output of a missing
// target, href="#" or src="". This holds when the scheme is in mixed case, behind blanks or a
// control character, split by a tab, or written with an entity for its colon. It also holds when
// the target is reached through a reference definition, or given as an autolink, whose text still
// shows. Block HTML comes out escaped, with its newlines and no paragraph; inline HTML is escaped
// inside its paragraph.
INSTANTIATE_TEST_SUITE_P(Safety, MarkdownToHTML, ::testing::ValuesIn(kSafetyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The input nests block quotes fifty thousand deep around one paragraph, and the conversion must
// return at that depth.
TEST(MarkdownToHTMLDepth, DeepNestingDoesNotExhaustTheStack) {
    std::string quotes(50000, '>');
    std::string html = markdownToHTML(quotes + " deep\n");
    // rfind equal to find means the first and last matches coincide, so the paragraph is written
    // once. That also holds when both are npos, so the next line checks it is present.
    EXPECT_EQ(html.rfind("<p>deep</p>"), html.find("<p>deep</p>"));
    EXPECT_NE(html.find("<p>deep</p>"), std::string::npos);
}

// The visitor converts a given node rather than source text: here the node from a parsed
// MarkdownDocument. A null node gives an empty string.
TEST(MarkdownToHTMLVisitorNode, ConvertsASubtree) {
    MarkdownDocument document("# A\n\n*b*\n");
    EXPECT_EQ(MarkdownToHTMLVisitor().html(document.node()), "<h1>A</h1><p><em>b</em></p>");
    EXPECT_EQ(MarkdownToHTMLVisitor().html(nullptr), "");
}

}  // namespace
