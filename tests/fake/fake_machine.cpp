// Running code on the fake machine.
#include "fake/fake_machine.h"

namespace velk::fake {

int FakeMachine::Run(const std::function<void(Platform&)>& body) {
  Platform p = platform();
  try {
    body(p);
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
  return -1;
}

}  // namespace velk::fake
