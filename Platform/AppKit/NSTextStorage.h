#pragma once

#include "NSAttributedString.h"

#include <vector>

class NSLayoutManager;

// The text of a text view: an attributed string that tells its layout
// managers about every change made through it, so the text view lays its
// text out again and redraws. Changes made through a plain
// NSMutableAttributedString reference to it are not seen.
//
// Owned through std::shared_ptr by its text view. Main thread only.
class NSTextStorage : public NSMutableAttributedString {
public:
    NSTextStorage() = default;
    explicit NSTextStorage(const NSAttributedString& string) : NSMutableAttributedString(string) {}
    ~NSTextStorage() override;
    NSTextStorage(const NSTextStorage&) = delete;
    NSTextStorage& operator=(const NSTextStorage&) = delete;

    const std::vector<NSLayoutManager*>& layoutManagers() const { return layoutManagers_; }
    void addLayoutManager(NSLayoutManager* layoutManager);
    void removeLayoutManager(NSLayoutManager* layoutManager);

    // Changes between these two are announced once, at the end.
    void beginEditing() { ++editing_; }
    void endEditing();

    void addAttribute(Key key, NSAttributeValue value, NSRange range);
    void addAttributes(const NSAttributes& attributes, NSRange range);
    void setAttributes(const NSAttributes& attributes, NSRange range);
    void removeAttribute(Key key, NSRange range);
    void replaceCharacters(NSRange in, std::string_view withString);
    void replaceCharacters(NSRange in, const std::u16string& withString);
    void replaceCharacters(NSRange in, const NSAttributedString& withAttributedString);
    void deleteCharacters(NSRange in);
    void insert(const NSAttributedString& string, std::size_t at);
    void append(const NSAttributedString& string);
    void setAttributedString(const NSAttributedString& string);

private:
    void edited();

    std::vector<NSLayoutManager*> layoutManagers_;
    int editing_ = 0;
    bool changedWhileEditing_ = false;
};
