# MEMHOG.COM N: stays resident holding all conventional memory but the
# last N paragraphs (decimal, from the command tail), so the next program
# loads with just that much: the DOSBox test of a heap too small for the
# per-file block. It hooks nothing and does nothing else.
        .code16
        .text
        .globl  _start
_start:
        xor     %bx, %bx                # N from the tail at 81h
        mov     $0x81, %si
        mov     $10, %cx
.Ldigit:
        lodsb
        cmp     $' ', %al
        je      .Ldigit
        sub     $'0', %al
        jb      .Lkeep
        cmp     $9, %al
        ja      .Lkeep
        cbw
        xchg    %ax, %bx
        mul     %cx
        add     %ax, %bx
        jmp     .Ldigit
.Lkeep:
        mov     0x02, %dx               # top of memory, from the PSP
        mov     %cs, %ax
        sub     %ax, %dx
        sub     %bx, %dx                # paragraphs to keep
        mov     $0x3100, %ax
        int     $0x21
        .section .note.GNU-stack, "", @progbits
