# A resident test program that answers one install check of interrupt
# 21h: AX = ANSWER comes back unchanged, as a resident variant would
# answer it. Everything else goes on to DOS. It does nothing else at all.
# Assembled twice, with ANSWER = 7BCEh and 7BCFh.
        .code16
        .include "stay_resident.inc"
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
        hook21_and_stay_resident
        .section .note.GNU-stack, "", @progbits
