# A resident test program that lengthens every program run through DOS
# function 4Bh by GROWTH zero bytes before DOS loads it: the file is
# opened, the end sought, zero bytes written, the file closed. It copies
# nothing and holds no code of its own in the files it touches; it exists
# so the bait test can be seen to report growth.
        .code16
        .include "stay_resident.inc"
        .text
        .globl  _start
        .set    GROWTH, 16
_start:
        jmp     install
old21:
        .word   0, 0
zeros:
        .fill   GROWTH, 1, 0
handler:
        cmp     $0x4B00, %ax
        jne     .Lchain
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        push    %ds
        mov     $0x3D02, %ax            # open DS:DX read/write
        pushf
        lcall   *%cs:old21
        jc      .Ldone
        mov     %ax, %bx
        mov     $0x4202, %ax            # to the end
        xor     %cx, %cx
        xor     %dx, %dx
        pushf
        lcall   *%cs:old21
        push    %cs
        pop     %ds
        mov     $zeros, %dx
        mov     $GROWTH, %cx
        mov     $0x40, %ah
        pushf
        lcall   *%cs:old21
        mov     $0x3E, %ah
        pushf
        lcall   *%cs:old21
.Ldone:
        pop     %ds
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
.Lchain:
        ljmp    *%cs:old21
install:
        hook21_and_stay_resident
        .section .note.GNU-stack, "", @progbits
