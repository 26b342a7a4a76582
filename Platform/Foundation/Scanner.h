#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads numbers from the front of a text, as the platform's Scanner does,
// as far as this system needs it: hexadecimal integers. The text is held as
// UTF-8; positions are in bytes.
class Scanner {
public:
    explicit Scanner(std::string string);

    const std::string& string() const { return string_; }
    std::size_t scanLocation() const { return location_; }
    bool isAtEnd() const;
    // Characters skipped before each number (ASCII only); white space and
    // new lines unless set.
    const std::string& charactersToBeSkipped() const { return skipped_; }
    void setCharactersToBeSkipped(std::string characters) { skipped_ = std::move(characters); }

    // After the skipped characters, an optional "0x" or "0X" and the
    // hexadecimal digits that follow, up to the first other character.
    // False (and the location unchanged) when no digit is there. A value
    // past 64 bits gives UINT64_MAX, and all its digits are consumed.
    bool scanHexLongLong(std::uint64_t* result);

private:
    std::string string_;
    std::size_t location_ = 0;
    std::string skipped_ = " \t\n\r\v\f";
};
