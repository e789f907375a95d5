#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr572::settings {

// The number a text begins with: optional blanks, sign, digits, a decimal fraction, an exponent. Returns the
// value and how many characters it took; empty when the text does not begin with a number.
struct LeadingNumber {
    double value;
    size_t length;
};
std::optional<LeadingNumber> leadingNumber(std::string_view text);

// Whole number: the whole text (blanks around it allowed) is a number, rounded half to even, that fits 16 bits.
int16_t toWholeNumber(std::string_view text);
// Truth value: "True" or "False" (any case), or a number, where 0 is false and any other number true.
bool toTruthValue(std::string_view text);

// The text without the blanks (spaces, tabs) around it.
std::string_view trimmed(std::string_view text);
// Equal but for the case of ASCII letters.
bool sameLetters(std::string_view a, std::string_view b);

// A stored text as a description quotes it: cut after 40 characters, and its bytes (one a character, as the
// store keeps them) written as UTF-8, the descriptions' own encoding.
std::string quoted(std::string_view text);

std::string truthText(bool value);
std::string wholeText(int value);

} // namespace kr572::settings
