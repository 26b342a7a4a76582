#pragma once

#include <optional>

#include "JSON.h"

// A JSON object: text keys to JSON values.
using JSONObject = JSONValue;

// Pretty-printed JSON of the object; absent when it is not an object or
// holds a value JSON cannot write (a number that is not finite).
std::optional<Data> jsonData(const JSONObject& from);
// The object the data holds; absent for anything else (an array, a bare
// value, damaged data).
std::optional<JSONObject> jsonDictionary(const Data& from);

// Numeric tolerances. Plain globals without synchronisation.
extern double toleranceA;
extern double toleranceB;
double toleranceAValue();
double toleranceBValue();
