/*
 * Template wrappers catch std::exception from the JSON decoder or encoder, pass its what() text to
 * one of two private logging functions, and return nullopt.
 */
#pragma once

#include <optional>

#include "JSON.h"

// JSON decoding and encoding that never throws: a failure is logged and
// becomes an absent result.
class JSONHelper {
public:
    template <typename T>
    static std::optional<T> decode(const std::optional<Data>& data, const JSONDecoder& decoder = JSONDecoder()) {
        // Missing or empty data returns nothing without logging, so an absent payload is not
        // reported as a decode error.
        if (!data || data->empty()) return std::nullopt;
        try {
            return decoder.decode<T>(*data);
        } catch (const std::exception& e) {
            logDecodeError(e.what());
            return std::nullopt;
        }
    }

    template <typename T>
    static std::optional<Data> encode(const std::optional<T>& object, const JSONEncoder& encoder = JSONEncoder()) {
        if (!object) return std::nullopt;
        try {
            return encoder.encode(*object);
        } catch (const std::exception& e) {
            logEncodeError(e.what());
            return std::nullopt;
        }
    }
    // A plain value is wrapped in an optional and forwarded, so both encode forms share one error
    // path.
    template <typename T>
    static std::optional<Data> encode(const T& object, const JSONEncoder& encoder = JSONEncoder()) {
        return encode(std::optional<T>(object), encoder);
    }

private:
    static void logDecodeError(const std::string& description);
    static void logEncodeError(const std::string& description);
};
