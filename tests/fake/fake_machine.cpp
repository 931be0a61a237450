// Running code on the fake machine.
#include "fake/fake_machine.h"

#include "fake/fake_program.h"

namespace velk::fake {

int FakeMachine::Run(const std::function<void(Platform&)>& body) {
  Platform p = AsPlatform();
  return RunProgram(&system, [&] { body(p); });
}

}  // namespace velk::fake
