#pragma once

#include <string>

// Numbers as descriptions print them: up to ten significant digits.
std::string layoutNumberDescription(double value);
