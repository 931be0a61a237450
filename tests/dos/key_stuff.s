# KEYS.COM W...: puts keys into the BIOS keyboard buffer (interrupt 16h,
# function 05h), each given as four hexadecimal digits of scan code and
# character (2E03 is Ctrl-C, 2D78 the letter x), so that a program run
# next finds them waiting: DOSBox takes no keys when it runs headless.
        .code16
        .text
        .globl  _start
_start:
        mov     $0x81, %si
.Lnext:
        xor     %cx, %cx
        xor     %bx, %bx                # digits taken
.Ldigit:
        lodsb
        cmp     $'0', %al
        jb      .Lend_word
        cmp     $'9', %al
        jbe     .Lnumber
        and     $0xDF, %al              # a-f as A-F
        cmp     $'A', %al
        jb      .Lend_word
        cmp     $'F', %al
        ja      .Lend_word
        sub     $7, %al
.Lnumber:
        sub     $'0', %al
        shl     $4, %cx
        or      %al, %cl
        inc     %bx
        jmp     .Ldigit
.Lend_word:
        test    %bx, %bx
        jz      .Lskip
        push    %ax
        mov     $0x05, %ah
        int     $0x16
        pop     %ax
.Lskip:
        cmp     $0x0D, %al
        jne     .Lnext
        mov     $0x4C00, %ax
        int     $0x21
        .section .note.GNU-stack, "", @progbits
