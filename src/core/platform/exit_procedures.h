// The exit procedures of a program: registered by the modules that have
// something to put back, run on every way out, the last registered first,
// each once. Every platform ends its programs through this one list.
#pragma once

#include <array>
#include <cstddef>

namespace velk {

class ExitProcedures {
 public:
  using Proc = void (*)(void* context);

  // More than the program's modules ever register; one more is dropped.
  static constexpr std::size_t kCapacity = 16;

  // False when the list is full.
  bool Register(Proc proc, void* context);
  // Takes the latest registration of exactly this procedure and context
  // off the list: for a module whose state needs putting back only while
  // it is changed (an attribute lifted for a repair).
  void Remove(Proc proc, void* context);

  // Runs the procedures, last registered first. Each is taken off the
  // list before it runs, so one that ends the program again, or
  // registers another, never runs a procedure twice.
  void RunAll();

 private:
  struct Entry {
    Proc proc = nullptr;
    void* context = nullptr;
  };
  std::array<Entry, kCapacity> entries_{};
  std::size_t count_ = 0;
};

}  // namespace velk
