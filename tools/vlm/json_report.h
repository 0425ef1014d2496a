// --json: what a run did, as one JSON object printed at its end, and with
// --verbose one object per event before it. Names and paths go in as UTF-8
// (platform::toUtf8); bytes that are not are replaced, never dropped
// silently from the count.
#ifndef VLM_JSON_REPORT_H
#define VLM_JSON_REPORT_H

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vlm {

class JsonReport {
 public:
  JsonReport();
  ~JsonReport();
  JsonReport(const JsonReport &) = delete;
  JsonReport &operator=(const JsonReport &) = delete;

  // One line {"event": code, "name": ..., "message": ...} on stdout; the
  // message is null where the library gave none.
  static void printEvent(int code, const char *message);

  // Appends text to the array named list ("new", "restored", ...).
  void append(const char *list, const std::string &text);
  // Appends {"code", "name", "message", "text"} to "errors"; code 0 (null
  // in the output) for a failure vlm found itself.
  void appendError(int code, const char *message, const std::string &text);
  void set(const char *key, const std::string &value);
  void set(const char *key, long long value);
  void setFlag(const char *key, bool value);

  // The summary: {"command": ..., "exit_code": ..., ...} on one line.
  void print(const std::string &command, int exitCode) const;

 private:
  std::unique_ptr<nlohmann::json> object_;
};

}  // namespace vlm

#endif
