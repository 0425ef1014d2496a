// The names of the library's events, for --verbose lines, the JSON output
// and error messages: "new file" says more than 200.
#ifndef VLM_EVENT_NAMES_H
#define VLM_EVENT_NAMES_H

namespace vlm {

// A few lower-case words for code ("new file", "no connection"); "event"
// for a code the library does not document.
const char *eventName(int code);

// Errors are 1000 to 4999; everything else is progress or a finding.
inline bool isErrorEvent(int code) { return code >= 1000 && code < 5000; }

}  // namespace vlm

#endif
