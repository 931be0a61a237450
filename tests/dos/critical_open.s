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
#
# Every other register holds a known value at the interrupt, the upper
# halves of the 32-bit ones too, with the carry and direction flags set.
# What they held before and after the interrupt is appended to
# C:\REGS.BIN, one record per interrupt that returns: 14 doublewords
# before, 14 after, in the order EAX EBX ECX EDX ESI EDI EBP ESP DS ES FS
# GS SS FLAGS (segment registers and flags zero-extended).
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
record_name:
        .asciz  "C:\\REGS.BIN"
saved_esp:
        .long   0
saved_ss:
        .word   0
answer_key:
        .word   0
        .balign 4
record:
before:
        .fill   14, 4, 0
after:
        .fill   14, 4, 0
record_end:
        .fill   256, 1, 0
own_stack:

        # Every register but CS and IP into 14 doublewords at `at`, with
        # nothing changed but the words just below SP.
        .macro  capture at
        movl    %eax, %cs:\at
        movl    %ebx, %cs:\at+4
        movl    %ecx, %cs:\at+8
        movl    %edx, %cs:\at+12
        movl    %esi, %cs:\at+16
        movl    %edi, %cs:\at+20
        movl    %ebp, %cs:\at+24
        movl    %esp, %cs:\at+28
        movw    %ds, %cs:\at+32
        movw    %es, %cs:\at+36
        movw    %fs, %cs:\at+40
        movw    %gs, %cs:\at+44
        movw    %ss, %cs:\at+48
        pushfw
        popw    %cs:\at+52
        .endm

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
        push    %cx
        mov     %cs:answer_key, %cx
        mov     $0x05, %ah
        int     $0x16
        pop     %cx
        call    raise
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

        # Interrupt 24h with known values in every register; AL: the
        # answer, every other register as it was.
raise:
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        movl    %esp, %cs:saved_esp
        mov     %ss, %cs:saved_ss
.ifdef OWN_STACK
        cli
        push    %cs
        pop     %ss
        mov     $own_stack, %sp
        sti
.endif
        mov     $0x1357, %ax
        mov     %ax, %ds
        mov     $0x2468, %ax
        mov     %ax, %es
        mov     $0x3579, %ax
        mov     %ax, %fs
        mov     $0x468A, %ax
        mov     %ax, %gs
        movl    $0x5A013802, %eax       # AX: what DOS passes
        movl    $0x5B02B0B1, %ebx
        movl    $0x5C03C0C2, %ecx
        movl    $0x5D04D0D3, %edx
        movl    $(0x5E050000 + header), %esi
        movl    $0x5F060002, %edi
        movl    $0x60070000, %ebp
        mov     %cs, %bp                # BP:SI the device header
        andl    $0xFFFF, %esp
        orl     $0x61080000, %esp       # a 16-bit stack uses SP alone
        stc
        std
        capture before
        int     $0x24
        capture after
        cld
        cli
        mov     %cs:saved_ss, %ss
        movl    %cs:saved_esp, %esp
        sti
        call    append_record
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        movb    %cs:after, %al
        ret

        # C:\REGS.BIN opened for a write, or made, and the record put at
        # its end. DOS is called past our own handler.
append_record:
        push    %cs
        pop     %ds
        mov     $0x3D01, %ax
        mov     $record_name, %dx
        call    dos
        jnc     .Lopened
        mov     $0x3C00, %ax
        xor     %cx, %cx
        mov     $record_name, %dx
        call    dos
        jc      .Lwritten
.Lopened:
        mov     %ax, %bx
        mov     $0x4202, %ax
        xor     %cx, %cx
        xor     %dx, %dx
        call    dos
        mov     $0x40, %ah
        mov     $(record_end - record), %cx
        mov     $record, %dx
        call    dos
        mov     $0x3E, %ah
        call    dos
.Lwritten:
        ret

dos:
        pushfw
        lcall   *%cs:old21
        ret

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
