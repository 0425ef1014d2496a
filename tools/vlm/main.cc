// vlm: a command-line front end over the public API of vezuru.
#include <cstdio>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "exit_codes.h"
#include "session.h"
#include "vezuru.h"

namespace vlm {
namespace {

struct CommandEntry {
  const char *name;
  int (*run)(Session &);
};

const CommandEntry kCommandTable[] = {
    {"prepare", runPrepare}, {"update", runUpdate}, {"check", runCheck},
    {"verify", runVerify},   {"repair", runRepair}, {"undo", runUndo},
    {"clean", runClean},     {"print", runPrint},   {"get", runGet},
    {"set", runSet},         {"unset", runUnset},   {"log", runLog},
};

int runMain(int argc, char **argv) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(argc, argv, &arguments, &error)) {
    std::fprintf(stderr, "vlm: %s\n(vlm --help lists the commands and options)\n",
                 error.c_str());
    return kExitUsage;
  }
  if (arguments.help) {
    std::fputs(usageText(), stdout);
    return kExitOk;
  }
  if (arguments.version) {
    int version = vlmVersion();
    std::printf("vlm over vezuru %d.%d\n", version >> 16, version & 0xffff);
    return kExitOk;
  }
  for (const CommandEntry &entry : kCommandTable) {
    if (arguments.command == entry.name) {
      Session session(arguments);
      int code = entry.run(session);
      // Ending the context saves the properties: a failure there fails
      // the command too.
      if (!session.close() && code == kExitOk) code = session.failureCode();
      if (arguments.json) session.printer().report().print(arguments.command, code);
      return code;
    }
  }
  return kExitUsage;  // not reached: parseArguments knows every command
}

}  // namespace
}  // namespace vlm

int main(int argc, char **argv) { return vlm::runMain(argc, argv); }
