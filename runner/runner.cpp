#include "runner/runner.h"

namespace korvan {

WorkText LookUpEnvironment(Platform& platform, std::string_view name) {
  (void)platform; (void)name;
  return {};  // TODO
}

std::int16_t RunCommand(Platform& platform, std::string_view command, bool viaInterpreter, const RunNotify* notify) {
  (void)platform; (void)command; (void)viaInterpreter; (void)notify;
  return 2;  // TODO
}

}  // namespace korvan
