// The JSON report over nlohmann-json.
#include "json_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "event_names.h"
#include "platform/names.h"

namespace vlm {
namespace {

using Json = nlohmann::json;

void printLine(const Json &value) {
  // Invalid UTF-8 becomes U+FFFD instead of an exception.
  std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // One object per line with no indentation (the -1 above), so a reader can split the output at
  // newlines and parse each line alone.
  std::printf("%s\n", line.c_str());
  // When stdout is a pipe it is block buffered; the flush lets a reader see an event while the run
  // is still going.
  std::fflush(stdout);
}

}  // namespace

// Json::object() makes this {} from the start; a plain Json() would be null.
JsonReport::JsonReport() : object_(std::make_unique<Json>(Json::object())) {}
// Defined here because the header sees only the forward declaration of json, and unique_ptr needs
// the complete type to delete it.
JsonReport::~JsonReport() = default;

void JsonReport::printEvent(int code, const char *message) {
  Json event = {{"event", code}, {"name", eventName(code)}};
  if (message != nullptr) {
    event["message"] = platform::toUtf8(message);
  } else {
    event["message"] = nullptr;
  }
  printLine(event);
}

// operator[] creates a missing key as null and push_back turns null into an array, so a list
// nothing was appended to is absent from the output rather than empty.
void JsonReport::append(const char *list, const std::string &text) {
  (*object_)[list].push_back(platform::toUtf8(text));
}

void JsonReport::appendError(int code, const char *message, const std::string &text) {
  Json error = {{"code", code}, {"name", eventName(code)}, {"text", platform::toUtf8(text)}};
  if (code == 0) {  // found by vlm itself, not reported by the library
    error["code"] = nullptr;
    error["name"] = nullptr;
  }
  if (message != nullptr) {
    error["message"] = platform::toUtf8(message);
  } else {
    error["message"] = nullptr;
  }
  (*object_)["errors"].push_back(error);
}

void JsonReport::set(const char *key, const std::string &value) {
  (*object_)[key] = platform::toUtf8(value);
}

void JsonReport::set(const char *key, long long value) { (*object_)[key] = value; }

// Has its own name because in an overload of set a string literal would convert to bool in
// preference to std::string.
void JsonReport::setFlag(const char *key, bool value) { (*object_)[key] = value; }

// Works on a copy, so the collected object stays unchanged; command and exit_code replace entries
// of the same name.
void JsonReport::print(const std::string &command, int exitCode) const {
  Json summary = *object_;
  summary["command"] = command;
  summary["exit_code"] = exitCode;
  printLine(summary);
}

}  // namespace vlm
