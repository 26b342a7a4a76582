/*
 * Writes JSONHelper's decode and encode failures to the log, the error text prefixed and tagged
 * with a fixed method label.
 */
#include "CodabeHelper.h"

#include "Logger.h"

void JSONHelper::logDecodeError(const std::string& description) {
    Logger::log("decodeError: " + description, __FILE__, "decode(data:type:decoder:)", __LINE__, true);
}

void JSONHelper::logEncodeError(const std::string& description) {
    Logger::log("encodeError: " + description, __FILE__, "encode(object:encoder:)", __LINE__, true);
}
