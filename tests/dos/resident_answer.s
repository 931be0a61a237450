# A resident test program that answers one install check of interrupt
# 21h: AX = ANSWER comes back unchanged, as a resident variant would
# answer it. Everything else goes on to DOS. It does nothing else at all.
# Assembled twice, with ANSWER = 7BCEh and 7BCFh.
        .code16
        .text
        .globl  _start
_start:
        jmp     install
old21:
        .word   0, 0
handler:
        cmp     $ANSWER, %ax
        jne     .Lchain
        iret
.Lchain:
        ljmp    *%cs:old21
install:
        mov     $0x3521, %ax
        int     $0x21
        mov     %bx, old21
        mov     %es, old21+2
        mov     $0x2521, %ax
        mov     $handler, %dx
        int     $0x21
        mov     $install, %dx           # keep everything up to here
        add     $15, %dx
        shr     $4, %dx
        mov     $0x3100, %ax
        int     $0x21
        .section .note.GNU-stack, "", @progbits
