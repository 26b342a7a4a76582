/*
 * Links a text storage with its layout managers and announces each change made through the
 * storage's own mutators. Each mutator forwards to the base string and then calls edited().
 * edited() either marks the change while an editing batch is open or calls textStorageChanged() on
 * each attached manager. Managers point back through their textStorage_ field, and attaching,
 * detaching and destruction keep that pointer in step with layoutManagers_.
 */
#include "NSTextStorage.h"

#include <algorithm>

#include "NSLayoutManager.h"

NSTextStorage::~NSTextStorage() {
    // Managers are held only by raw pointer, so each one's back pointer is cleared and no longer
    // refers to this storage once it is gone.
    for (NSLayoutManager* manager : layoutManagers_) manager->textStorage_ = nullptr;
}

void NSTextStorage::addLayoutManager(NSLayoutManager* layoutManager) {
    // Null and already attached managers are ignored, so the list holds each manager at most once.
    if (!layoutManager || std::find(layoutManagers_.begin(), layoutManagers_.end(), layoutManager) != layoutManagers_.end()) {
        return;
    }
    // A manager belongs to one storage at a time, so it is first detached from its previous one,
    // which also notifies it.
    if (layoutManager->textStorage_) layoutManager->textStorage_->removeLayoutManager(layoutManager);
    layoutManagers_.push_back(layoutManager);
    layoutManager->textStorage_ = this;
    // Notified after the back pointer is set, so the manager sees its new storage.
    layoutManager->textStorageChanged();
}

void NSTextStorage::removeLayoutManager(NSLayoutManager* layoutManager) {
    auto it = std::find(layoutManagers_.begin(), layoutManagers_.end(), layoutManager);
    // Unknown managers are left alone and get no notification.
    if (it == layoutManagers_.end()) return;
    layoutManagers_.erase(it);
    layoutManager->textStorage_ = nullptr;
    layoutManager->textStorageChanged();
}

void NSTextStorage::endEditing() {
    // An endEditing without a matching beginEditing is ignored, so the count never goes below
    // zero.
    if (editing_ == 0) return;
    // Only the outermost end announces, and only once. Example: begin, begin, two edits, end
    // (count 1, nothing), end (count 0, one notification).
    if (--editing_ == 0 && changedWhileEditing_) {
        changedWhileEditing_ = false;
        edited();
    }
}

void NSTextStorage::edited() {
    if (editing_ > 0) {
        changedWhileEditing_ = true;
        return;
    }
    // A manager may go away while others hear of the change.
    const auto managers = layoutManagers_;
    // Iterates over a copy, and each manager is checked against the live list, so one detached by
    // an earlier manager's handler is skipped.
    for (NSLayoutManager* manager : managers) {
        if (std::find(layoutManagers_.begin(), layoutManagers_.end(), manager) != layoutManagers_.end()) {
            manager->textStorageChanged();
        }
    }
}

void NSTextStorage::addAttribute(Key key, NSAttributeValue value, NSRange range) {
    NSMutableAttributedString::addAttribute(key, std::move(value), range);
    edited();
}

void NSTextStorage::addAttributes(const NSAttributes& attributes, NSRange range) {
    NSMutableAttributedString::addAttributes(attributes, range);
    edited();
}

void NSTextStorage::setAttributes(const NSAttributes& attributes, NSRange range) {
    NSMutableAttributedString::setAttributes(attributes, range);
    edited();
}

void NSTextStorage::removeAttribute(Key key, NSRange range) {
    NSMutableAttributedString::removeAttribute(key, range);
    edited();
}

void NSTextStorage::replaceCharacters(NSRange in, std::string_view withString) {
    NSMutableAttributedString::replaceCharacters(in, withString);
    edited();
}

void NSTextStorage::replaceCharacters(NSRange in, const std::u16string& withString) {
    NSMutableAttributedString::replaceCharacters(in, withString);
    edited();
}

void NSTextStorage::replaceCharacters(NSRange in, const NSAttributedString& withAttributedString) {
    NSMutableAttributedString::replaceCharacters(in, withAttributedString);
    edited();
}

void NSTextStorage::deleteCharacters(NSRange in) {
    NSMutableAttributedString::deleteCharacters(in);
    edited();
}

void NSTextStorage::insert(const NSAttributedString& string, std::size_t at) {
    NSMutableAttributedString::insert(string, at);
    edited();
}

void NSTextStorage::append(const NSAttributedString& string) {
    NSMutableAttributedString::append(string);
    edited();
}

void NSTextStorage::setAttributedString(const NSAttributedString& string) {
    NSMutableAttributedString::setAttributedString(string);
    edited();
}
