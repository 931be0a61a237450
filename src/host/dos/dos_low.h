// The few machine operations that C++ cannot say: far memory through FS,
// ports, the interrupt flag, the flags register, and the software
// interrupt call of dos_interrupts.s. Everything else of the DOS layer is
// built on these.
#pragma once

#include <cstdint>

#include "core/platform/dos_types.h"

extern "C" {
// One software interrupt with a register set; the registers come back.
void VelkInterrupt(std::uint32_t number, velk::Registers* regs);
// Entries that the vectors point at.
void VelkCriticalEntryStub();
void VelkBreakStub();
// Set by VelkBreakStub.
extern volatile std::uint8_t velk_break_pending;
// Interrupt calls the program made; DOS repeating one after a Retry of
// the critical-error routine does not count.
extern volatile std::uint32_t velk_call_number;
// From the start-up file.
extern std::uint16_t velk_psp_segment;
extern std::uint16_t velk_block_paragraphs;
extern char velk_stack_bottom[];
extern char velk_stack_top[];
extern char velk_heap_start[];
extern char velk_heap_end[];
}

namespace velk::dos {

inline std::uint16_t DataSegment() {
  std::uint16_t segment;
  asm volatile("movw %%ds, %0" : "=r"(segment));
  return segment;
}

inline std::uint16_t CodeSegment() {
  std::uint16_t segment;
  asm volatile("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// A data-segment address as a 16-bit offset (the small model: every
// object lies below 64 KB).
inline std::uint16_t Near(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

inline std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
               : "memory");
  return value;
}

inline void PokeByte(std::uint16_t segment, std::uint16_t offset,
                     std::uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset)),
                 "q"(value)
               : "memory");
}

inline std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  return static_cast<std::uint16_t>(
      PeekByte(segment, offset) |
      (PeekByte(segment, static_cast<std::uint16_t>(offset + 1)) << 8));
}

inline std::uint8_t InPort(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void OutPort(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

inline void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
inline void EnableInterrupts() { asm volatile("sti" ::: "memory"); }

inline std::uint16_t ReadFlags() {
  std::uint16_t flags;
  asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
  return flags;
}

// Writes the flags register and reads it back.
inline std::uint16_t WriteAndReadFlags(std::uint16_t value) {
  std::uint16_t flags;
  asm volatile("pushw %1\n\tpopfw\n\tpushfw\n\tpopw %0"
               : "=r"(flags)
               : "r"(value)
               : "cc", "memory");
  return flags;
}

inline void Interrupt(std::uint8_t number, Registers& regs) {
  VelkInterrupt(number, &regs);
}

inline constexpr std::uint16_t kCarryFlag = 0x0001;
inline constexpr std::uint16_t kZeroFlag = 0x0040;

// Interrupt 21h with our data segment in DS and ES (DS:DX, ES:BX).
inline Registers Dos(Registers regs) {
  regs.ds = regs.es = DataSegment();
  Interrupt(0x21, regs);
  return regs;
}

inline bool Failed(const Registers& regs) {
  return (regs.flags & kCarryFlag) != 0;
}

inline constexpr std::uint16_t kBiosDataSegment = 0x40;

}  // namespace velk::dos
