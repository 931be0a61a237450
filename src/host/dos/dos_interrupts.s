# Interrupt calls and interrupt entries of the DOS platform.
#
# VelkInterrupt(number, regs): one software interrupt with a register set
# (struct Registers: ax bx cx dx si di bp ds es flags, 16 bits each).
# VelkCriticalEntryStub: interrupt 24h; switches to the program's
# stack and data before it calls VelkCriticalEntry(regs), whose answer
# goes back to DOS in AL.
# VelkBreakStub: interrupts 1Bh and 23h; notes the break for the
# console, which acts on it at its next output or key wait.

        .code16
        .text

        # void VelkInterrupt(uint32_t number, Registers* regs), cdecl.
        .globl  VelkInterrupt
VelkInterrupt:
        incl    velk_call_number         # DS is the program's here
        pushl   %ebp
        movl    %esp, %ebp
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movb    8(%bp), %al
        movb    %al, %cs:.Lint_number
        jmp     .Lflush                  # the patched byte is fetched anew
.Lflush:
        movw    12(%bp), %bx
        pushw   %bx
        # The stack pointer at the call, for the critical-error entry
        # (nested calls keep the one before on the stack).
        pushw   %cs:velk_intr_sp
        movw    %sp, %cs:velk_intr_sp
        pushw   2(%bx)                   # bx
        pushw   12(%bx)                  # bp
        pushw   14(%bx)                  # ds
        movw    0(%bx), %ax
        movw    4(%bx), %cx
        movw    6(%bx), %dx
        movw    8(%bx), %si
        movw    10(%bx), %di
        movw    16(%bx), %es
        popw    %ds
        popw    %bp
        popw    %bx
        .byte   0xCD                     # int imm8
.Lint_number:
        .byte   0x21
        pushfw
        pushw   %ds
        pushw   %bp
        pushw   %bx
        pushw   %ss
        popw    %ds
        movw    %sp, %bp
        # [bp] bx, [bp+2] bp, [bp+4] ds, [bp+6] flags, [bp+8] the saved
        # stack pointer, [bp+10] regs.
        movw    10(%bp), %bx
        movw    %ax, 0(%bx)
        movw    0(%bp), %ax
        movw    %ax, 2(%bx)
        movw    %cx, 4(%bx)
        movw    %dx, 6(%bx)
        movw    %si, 8(%bx)
        movw    %di, 10(%bx)
        movw    2(%bp), %ax
        movw    %ax, 12(%bx)
        movw    4(%bp), %ax
        movw    %ax, 14(%bx)
        movw    %es, 16(%bx)
        movw    6(%bp), %ax
        movw    %ax, 18(%bx)
        addw    $8, %sp
        popw    %cs:velk_intr_sp
        addw    $2, %sp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        popl    %ebp
        retl

        .globl  velk_intr_sp
velk_intr_sp:
        .word   0

        # Interrupt 24h. DOS calls it inside a call the program made,
        # on the program's stack (DOS 3 and later) or on one of its own,
        # and takes back every register as it passed it but AL, the
        # answer: the 32-bit registers whole (DOS and resident programs
        # may keep values in their upper halves), FS and GS, and SS:ESP.
        # The flags come back with the iret.
        .globl  VelkCriticalEntryStub
VelkCriticalEntryStub:
        pushw   %ds
        movw    %cs:velk_data_segment, %ds
        movw    %ss, velk_critical_ss
        movl    %esp, velk_critical_esp
        movw    %ax, velk_critical_ax
        movw    %ss, %ax
        cmpw    %cs:velk_data_segment, %ax
        je      .Lon_our_stack
        # DOS's own stack. The program's stack is free below its last
        # interrupt call but for what DOS and resident programs pushed
        # there before they switched: the frame of the interrupt and
        # saved registers. 1 KB below the call leaves them alone.
        movw    %cs:velk_intr_sp, %ax
        subw    $1024, %ax
        cli
        movw    %cs:velk_data_segment, %ss
        movw    %ax, %sp
        sti
.Lon_our_stack:
        # The compiled code addresses the stack through all of ESP.
        movzwl  %sp, %esp
        movw    velk_critical_ax, %ax
        pushal
        pushw   %es
        pushw   %fs
        pushw   %gs
        # struct Registers, last member first.
        pushfw
        pushw   %es
        pushw   $0
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movzwl  %sp, %ebx
        pushw   %ds
        popw    %es
        cld
        pushl   %ebx
        calll   VelkCriticalEntry
        addw    $24, %sp                 # the argument and the Registers
        movb    %al, velk_critical_answer
        popw    %gs
        popw    %fs
        popw    %es
        popal
        movb    velk_critical_answer, %al
        cli
        movw    velk_critical_ss, %ss
        movl    velk_critical_esp, %esp
        sti
        popw    %ds
        iret

        # Interrupts 1Bh (Ctrl-Break) and 23h (DOS's Ctrl-C).
        .globl  VelkBreakStub
VelkBreakStub:
        pushw   %ds
        movw    %cs:velk_data_segment, %ds
        movb    $1, velk_break_pending
        popw    %ds
        iret

        .bss
        .balign 4
velk_critical_esp:
        .long   0
velk_critical_ss:
        .word   0
velk_critical_ax:
        .word   0
        .globl  velk_break_pending, velk_call_number
        .balign 4
velk_call_number:
        .long   0
velk_critical_answer:
        .byte   0
velk_break_pending:
        .byte   0

        .section .note.GNU-stack, "", @progbits
