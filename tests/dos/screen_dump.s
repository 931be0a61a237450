# SCRDUMP.COM: writes the 80x25 text screen (B800:0000, 4,000 bytes of
# characters and attributes) into SCREEN.BIN in the current directory,
# so the host can compare what a program showed.
        .code16
        .text
        .globl  _start
_start:
        mov     $0x3C00, %ax            # create SCREEN.BIN
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      .Lfail
        mov     %ax, %bx
        push    %ds
        mov     $0xB800, %ax
        mov     %ax, %ds
        xor     %dx, %dx
        mov     $4000, %cx
        mov     $0x40, %ah              # write DS:0000, 4,000 bytes
        int     $0x21
        pop     %ds
        jc      .Lfail
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
.Lfail:
        mov     $0x4C01, %ax
        int     $0x21
name:
        .asciz  "SCREEN.BIN"
        .section .note.GNU-stack, "", @progbits
