/*
 * Keeps each observer's trigger list and handler: setTriggers moves a new list in, fire calls the
 * handler only when one is set, and exchangeTriggers swaps lists.
 */
#include "ObserverBase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

std::string lowercasedText(const std::string& text) {
    std::string folded;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(folded);
    return folded;
}

void ObserverBase::setTriggers(std::vector<ShortcutData> triggers) {
    triggers_ = std::move(triggers);
}

void ObserverBase::fire(const ShortcutData& shortcut) const {
    if (triggerHandler_) triggerHandler_(shortcut);
}

std::vector<ShortcutData> ObserverBase::exchangeTriggers(std::vector<ShortcutData> triggers) {
    // The swap leaves the old list in the by-value parameter, which is then returned.
    std::swap(triggers_, triggers);
    return triggers;
}
