#pragma once

#include <cstdint>
#include <string>

// A dotted version as one comparable integer: "1.2.3" is 10203, "2.10" is
// 21000; fewer than two numbers give 0. Pieces that are not whole numbers
// are dropped.
std::int64_t versionNumber(const std::string& from);

// The larger of value and min, then the smaller of that and max (so max
// wins when min > max).
int clamp(int value, int min, int max);
double clamp(double value, double min, double max);
float clamp(float value, float min, float max);

// The application's short version text: the version the program was built
// as (its bundle's "CFBundleShortVersionString" elsewhere); "0.0.0" when the
// build names none.
std::string appVersionString();
