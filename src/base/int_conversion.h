#pragma once

#include "base/exceptions.h"

#include <cstdint>
#include <string>

// Converts a text to a signed 32-bit integer: leading blanks are skipped, then an
// optional sign and decimal digits, or hexadecimal digits after "$", "x", "X",
// "0x" or "0X". Nothing may follow. Anything else throws EConvertError
// "'<text>' is not a valid integer value".
std::int32_t strToInt(const std::string& text);

// The same rules, answering false instead of throwing.
bool tryStrToInt(const std::string& text, std::int32_t& value);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);
