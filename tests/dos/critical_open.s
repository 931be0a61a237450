# CRIT24.COM K: a resident test program that stands in for a failing
# drive. At each open (function 3Dh) of a file whose name ends in
# "BAD.EXE" it puts the key K (four hexadecimal digits of scan code and
# character, from the command tail) into the BIOS keyboard buffer, as a
# user at the prompt would type it, and raises interrupt 24h as DOS does
# for a drive that is not ready (AH 38h: a disk error, Fail, Retry and
# Ignore allowed; AL the drive, C:; DI 2; BP:SI a block device's header).
# It acts on the answer in AL: Fail ends the open with error 83, Ignore
# and Retry let it go on to DOS. With OWN_STACK it raises the interrupt on
# a stack of its own, as a DOS may.
        .code16
        .include "stay_resident.inc"
        .text
        .globl  _start
_start:
        jmp     install
old21:
        .word   0, 0
header:                                 # a block device: attribute 0
        .word   0xFFFF, 0xFFFF, 0x0000, 0, 0
        .ascii  "FAILDISK"
suffix:
        .ascii  "BAD.EXE"
saved_sp:
        .word   0
saved_ss:
        .word   0
answer_key:
        .word   0
        .fill   256, 1, 0
own_stack:
handler:
        cmp     $0x3D, %ah
        jne     .Lchain
        push    %si
        push    %di
        push    %cx
        push    %es
        mov     %dx, %si                # the end of the name at DS:DX
.Lend:
        cmpb    $0, (%si)
        je      .Lfound_end
        inc     %si
        jmp     .Lend
.Lfound_end:
        sub     $7, %si
        cmp     %dx, %si
        jb      .Lnot_ours
        push    %cs
        pop     %es
        mov     $suffix, %di
        mov     $7, %cx
        cld
        repe cmpsb
        jne     .Lnot_ours
        pop     %es
        pop     %cx
        pop     %di
        pop     %si
        push    %ax
        push    %bp
        push    %si
        push    %di
        push    %cx
        mov     %cs:answer_key, %cx
        mov     $0x05, %ah
        int     $0x16
        pop     %cx
.ifdef OWN_STACK
        mov     %sp, %cs:saved_sp
        mov     %ss, %cs:saved_ss
        cli
        push    %cs
        pop     %ss
        mov     $own_stack, %sp
        sti
.endif
        mov     $0x3802, %ax
        mov     $2, %di
        mov     %cs, %bp
        mov     $header, %si
        int     $0x24
.ifdef OWN_STACK
        cli
        mov     %cs:saved_ss, %ss
        mov     %cs:saved_sp, %sp
        sti
.endif
        pop     %di
        pop     %si
        pop     %bp
        cmp     $3, %al
        pop     %ax
        je      .Lfail
        jmp     .Lchain
.Lfail:
        mov     $83, %ax                # fail on interrupt 24h
        push    %bp
        mov     %sp, %bp
        orw     $1, 6(%bp)              # carry in the caller's flags
        pop     %bp
        iret
.Lnot_ours:
        pop     %es
        pop     %cx
        pop     %di
        pop     %si
.Lchain:
        ljmp    *%cs:old21
install:
        mov     $0x81, %si              # the key, in hexadecimal
        xor     %cx, %cx
.Lhex:
        lodsb
        cmp     $' ', %al
        je      .Lhex
        cmp     $'0', %al
        jb      .Lhex_done
        cmp     $'9', %al
        jbe     .Lhex_digit
        and     $0xDF, %al
        cmp     $'A', %al
        jb      .Lhex_done
        cmp     $'F', %al
        ja      .Lhex_done
        sub     $7, %al
.Lhex_digit:
        sub     $'0', %al
        shl     $4, %cx
        or      %al, %cl
        jmp     .Lhex
.Lhex_done:
        mov     %cx, answer_key
        hook21_and_stay_resident
        .section .note.GNU-stack, "", @progbits
