/*
 * Fills the texts in the initialiser of a function-local static, which C++ runs once even when
 * threads race; callers share that one object by reference.
 */
#include "protocol/platform_texts.h"

#include "platform/system.h"
#include "protocol/locale_codes.h"

namespace vz {

const PlatformTexts &computePlatformTexts() {
  static const PlatformTexts texts = [] {
    platform::SystemDescription system = platform::describeSystem();
    return PlatformTexts{system.systemName, system.processor, system.version,
                         std::string(languageCode()) + "_" + countryCode(),
                         platform::utcOffsetMinutes()};
  }();
  return texts;
}

}  // namespace vz
