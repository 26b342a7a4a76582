/*
 * Converts JSON objects to data and back: only an object root is written (pretty-printed) or
 * accepted when parsing. Other roots and any thrown exception give no value.
 */
#include "JSONObject.h"

double toleranceA = 1e-16;
double toleranceB = 1e-16;
double toleranceAValue() { return 1e-16; }
double toleranceBValue() { return 1e-16; }

std::optional<Data> jsonData(const JSONObject& from) {
    if (!from.is_object()) return std::nullopt;
    try {
        JSONEncoder encoder;
        encoder.outputFormatting = JSONEncoder::OutputFormatting::prettyPrinted;
        return encoder.dump(from);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<JSONObject> jsonDictionary(const Data& from) {
    try {
        JSONObject root = JSONDecoder::parse(from);
        if (!root.is_object()) return std::nullopt;
        return root;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
