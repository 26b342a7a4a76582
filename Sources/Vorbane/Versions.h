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

// The short version and the build number in parentheses, "1.2 (57)"; the
// build is the build's tweak number, "0" when it names none.
std::string appVersionWithBuildString();

// The system's product version from an os-release file: its PRETTY_NAME,
// else its VERSION_ID, quotes and escapes undone; "None" when the file or
// both keys are missing.
struct OSVersion {
    static std::string productVersion(const std::string& osReleasePath = "/etc/os-release");
};
