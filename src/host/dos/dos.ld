/* VELKSCAN.EXE: a small-model MZ program. One code segment (CS), then
   one data segment in which DS = SS = ES hold the constants, the data,
   the zeroed data, the 16 KB stack and the heap. Every loaded section
   takes a load address that follows the one before it exactly, so the
   data lands where the code expects it whatever the code's size.

   Load image:  [code][pad to 16][16 unused bytes][rodata, data]
   Beyond it:   [bss][stack][heap]  (asked for through the MZ header) */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__stack_size = 0x4000;
/* The one block of a check (5,001 bytes) and some room. */
__heap_size = 0x1800;
__code_limit = 56 * 1024;
__header_size = 32;

SECTIONS
{
  /* The MZ header, filled in from the layout below. */
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                         /* "MZ" */
    SHORT(__file_size % 512)              /* bytes in the last page */
    SHORT((__file_size + 511) / 512)      /* pages */
    SHORT(0)                              /* no relocations */
    SHORT(__header_size / 16)             /* header paragraphs */
    SHORT(__min_paragraphs)               /* bss and stack */
    SHORT(__max_paragraphs)               /* and the heap */
    SHORT(__data_paragraph)               /* SS */
    SHORT(__stack_top)                    /* SP */
    SHORT(0)                              /* checksum */
    SHORT(_start)                         /* IP */
    SHORT(0)                              /* CS */
    SHORT(0x1C)                           /* relocation table */
    SHORT(0)                              /* overlay */
    LONG(0)
  }

  .text 0 : AT(__header_size)
  {
    *(.start)
    *(.text .text.*)
  }
  __code_size = SIZEOF(.text);
  __data_paragraph = (__code_size + 15) / 16;

  /* Offset 0 of the data segment stays unused: no object has the
     address of a null pointer. */
  .data 16 : AT(__header_size + __data_paragraph * 16 + 16)
  {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(2);
  }
  __data_end = .;
  __file_size = __header_size + __data_paragraph * 16 + __data_end;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __stack_bottom = __bss_end;
  __stack_top = __stack_bottom + __stack_size;
  __heap_start = __stack_top;
  __heap_end = __heap_start + __heap_size;
  __min_paragraphs = (__stack_top - __data_end + 15) / 16;
  __max_paragraphs = (__heap_end - __data_end + 15) / 16;
  /* The same, for the C++ code. */
  velk_stack_bottom = __stack_bottom;
  velk_stack_top = __stack_top;
  velk_heap_start = __heap_start;
  velk_heap_end = __heap_end;
  /* The whole block from the program segment prefix on. */
  __program_paragraphs = 16 + __data_paragraph + (__heap_end + 15) / 16;

  /* Nothing runs before the program's entry: a static object that
     needs a constructor fails the build. */
  .constructors (NOLOAD) :
  {
    *(.init_array .init_array.* .ctors .ctors.*)
  }

  /DISCARD/ :
  {
    *(.eh_frame .eh_frame_hdr .comment .note .note.*)
  }
}

ASSERT(__code_size <= __code_limit, "VELKSCAN.EXE: code passes 56 KB")
ASSERT(SIZEOF(.constructors) == 0, "VELKSCAN.EXE: a static object needs a constructor")
ASSERT(__heap_end <= 0xFFF0, "VELKSCAN.EXE: data, stack and heap pass 64 KB")
