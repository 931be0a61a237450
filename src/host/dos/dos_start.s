# The entry of VELKSCAN.EXE. Until the processor test has passed, only
# 8086 instructions run: the compiled code needs an 80386 (32-bit
# registers), so an older processor must be refused before any of it.
# Then: DS = ES = SS (the data segment), the zeroed data cleared, the
# stack painted for the high-water mark, the memory block cut to what
# the program needs, and the program.

        .code16
        .section .start, "ax"
        .globl  _start
_start:
        # Flags bits 12-15 read as 1 on the 8086, 8088 and 80186.
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lbelow_286
        # On an 80286 in real mode bits 12-14 cannot be set.
        mov     $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0x7000, %ax
        jz      .Lonly_286
        mov     $0x0202, %ax
        push    %ax
        popf

        # 80386 from here on. DS and ES hold the program segment prefix;
        # SS is the data segment, from the header.
        mov     %ds, %si
        mov     %ss, %dx
        mov     %dx, %ds
        mov     %dx, %es
        mov     %dx, %cs:velk_data_segment
        cli
        movl    $__stack_top, %esp
        sti
        cld
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        # Paint the stack below the entry's own few words.
        mov     $__stack_bottom, %di
        mov     $(__stack_top - 64), %cx
        sub     %di, %cx
        shr     %cx
        mov     $0x5AA5, %ax
        rep stosw
        mov     %si, velk_psp_segment

        # The block from the PSP on: what the program needs, no more, so
        # that the baits it runs find the rest free. When DOS cannot give
        # all of it, the heap is what there is.
        mov     velk_psp_segment, %es
        mov     $__program_paragraphs, %bx
        mov     $0x4A, %ah
        int     $0x21
        jnc     .Lsized
        mov     velk_psp_segment, %es
        mov     $0x4A, %ah
        int     $0x21
.Lsized:
        mov     %bx, velk_block_paragraphs
        push    %ds
        pop     %es
        calll   VelkDosMain
        mov     $0x4CFF, %ax
        int     $0x21

.Lbelow_286:
        mov     $.Lmessage_old, %dx
        jmp     .Lrefuse
.Lonly_286:
        mov     $.Lmessage_286, %dx
.Lrefuse:
        push    %cs
        pop     %ds
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

.Lmessage_old:
        .ascii  "\a\r\nCPU-Test failed: Program requires Intel AT-80286 CPU or better!\r\n$"
.Lmessage_286:
        .ascii  "\a\r\nCPU-Test failed: Program requires an Intel 80386 CPU or better!\r\n$"

        # The data segment, for the interrupt entries, which find only CS.
        .globl  velk_data_segment
velk_data_segment:
        .word   0

        .bss
        .globl  velk_psp_segment, velk_block_paragraphs
        .balign 2
velk_psp_segment:
        .word   0
velk_block_paragraphs:
        .word   0

        .section .note.GNU-stack, "", @progbits
