/*
 * Turns item keys into the file names (storage keys) PersistableList spreads its items over, and
 * screens item keys before they reach the file system. The logging helpers write the refusals and
 * write failures that PersistableList reports nowhere else.
 */
#include "PersistableList.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "Logger.h"

std::string storageKey(const std::string& forKey) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(forKey);
    UErrorCode status = U_ZERO_ERROR;
    // Counts grapheme clusters, so a letter built from two code points counts as one character.
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t start = 0;
    if (U_SUCCESS(status) && characters) {
        characters->setText(text);
        int32_t at = characters->last();
        // last() is the end; up to two steps back reach the start of the second-to-last character,
        // or 0 for short keys: "abc" gives "BC", "a" gives "A".
        for (int i = 0; i < 2 && at != icu::BreakIterator::DONE && at > 0; ++i) at = characters->previous();
        start = at == icu::BreakIterator::DONE ? 0 : at;
    }
    icu::UnicodeString tail = text.tempSubString(start);
    // The root locale makes the upper-casing, and so the file name, the same on every device.
    tail.toUpper(icu::Locale::getRoot());
    std::string out;
    tail.toUTF8String(out);
    return out;
}

bool isAcceptableListKey(const std::string& key) {
    if (key.empty() || key.front() == '/') return false;
    if (key.find('/') != std::string::npos || key.find("..") != std::string::npos) return false;
    if (key.find('\0') != std::string::npos) return false;
    // The files hold UTF-8 JSON: other bytes would come back as U+FFFD.
    if (sanitizedUTF8(key) != key) return false;
    std::string storage = storageKey(key);
    // "x.a" maps to ".A", a hidden name that the listing skips, so it is refused.
    return !storage.empty() && storage.front() != '.';
}

namespace persistable_list_detail {

void logRefusedKey(const std::string& key, const char* operation) {
    CADENSOR_LOG(std::string("refused key for ") + operation + ": \"" + key + "\"", true);
}

void logRefusedValue(const std::string& key) {
    CADENSOR_LOG("refused a value JSON cannot hold for key \"" + key + "\"", true);
}

void logWriteFailure(const std::string& path, const std::string& reason) {
    CADENSOR_LOG("could not write " + path + ": " + reason, true);
}

}  // namespace persistable_list_detail
