// Windows: the library takes a name's bytes in the system code page (the
// ANSI calls). A name the transmitter sent in another encoding is written
// all the same, as whatever those bytes mean here; vlm warns about the
// names it can tell are wrong: bytes that are no text in the code page, and
// UTF-8, which a transmitter on another system sends and which shows here
// as other characters.
#include "platform/names.h"

#include <windows.h>

namespace vlm::platform {
namespace {

std::wstring wideFrom(UINT codePage, DWORD flags, const std::string &text, bool *ok) {
  *ok = true;
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  if (length <= 0) {
    *ok = false;
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &wide[0],
                      length);
  return wide;
}

std::string narrowTo(UINT codePage, const std::wstring &wide) {
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length,
                      nullptr, nullptr);
  return text;
}

bool hasHighBytes(const std::string &text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string toUtf8(const std::string &name) {
  if (GetACP() == CP_UTF8 || !hasHighBytes(name)) return name;
  bool ok = false;
  std::wstring wide = wideFrom(CP_ACP, 0, name, &ok);
  return ok ? narrowTo(CP_UTF8, wide) : name;
}

std::string nameProblem(const std::string &name) {
  if (!hasHighBytes(name)) return "";
  UINT codePage = GetACP();
  std::string page = std::to_string(codePage);
  bool ok = false;
  wideFrom(CP_ACP, MB_ERR_INVALID_CHARS, name, &ok);
  if (!ok) {
    return "is not text in this system's code page " + page + ": the file gets another name";
  }
  if (codePage == CP_UTF8) return "";
  wideFrom(CP_UTF8, MB_ERR_INVALID_CHARS, name, &ok);
  if (ok) {
    return "looks like UTF-8, but this system's code page is " + page +
           ": it is written with other characters";
  }
  return "";
}

}  // namespace vlm::platform
