// The platform contract: one typed suite per interface of platform.h
// (DosFiles, DosSystem, ConsoleIo), run against every implementation.
// The suites state the interface in executable form:
// each case states one rule, and every implementation is held to the same
// assertion. An implementation comes with an adapter (FakeEnv, PosixEnv)
// that knows what the interface does not say: how to name a file in its
// scratch directory ("C:\WORK\X.EXE" or "/tmp/.../X.EXE"), how to put a
// file there and read it back beside the interface, how to make the heap
// run out, how to run a program and see its exit code. Where the
// platforms differ by design (drive letters, names kept in upper case,
// "." and ".." in listings, hidden dot names, repairs held back, programs
// that can run), the adapter states it as a constant and the case's
// assertion depends on that constant, never on the implementation's name.
//
// The DOS layer (src/host/dos) is not held to these suites: it is 16-bit
// code whose services are real interrupts, so it cannot run in this
// process, and no DOS build of the suites exists. The DOSBox tests
// (tests/dos) hold it to the program's behaviour instead, through
// VELKSCAN.EXE.
//
// What the fake cannot be held to: nothing that the cases state. Its
// program end is a real one (FakeMachine::Run abandons the program's
// frames; ProgramEndRunsNoDestructor shows it). Device errors and the
// critical-error routine are not in the contract: the host raises them
// only through fault injection, and each platform's own tests cover them.
// A rule that an implementation does not meet yet is named by its adapter
// (DepartsFrom) and its case is skipped with the reason.
//
// Left to each platform, because the interface does not say and the two
// differ: whether a read-only file can be erased (DOS refuses with 5, the
// host removes the name), whether SetAttributes refuses the directory or
// label bit on a file (DOS: 5; the host ignores bits it cannot hold), and
// the code of a find that matches nothing (DOS 18, the host 2). The core
// clears a checked file's attributes before it erases it, and takes any
// non-zero code of a find as "not there".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "contract/fake_env.h"
#include "contract/posix_env.h"

namespace velk::contract {

using Implementations = ::testing::Types<FakeEnv, PosixEnv>;

struct ImplementationNames {
  template <typename Env>
  static std::string GetName(int) {
    return Env::kName;
  }
};

}  // namespace velk::contract
