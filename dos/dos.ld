/* TOSWAP.EXE: an MZ executable for DOS, small model. The header is the
   first 32 bytes; the code follows, then the data segment's initialized
   part. Code and data each start at offset 0 of their own segment. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS {
  .text 0 : AT(32) {
    *(.startup)
    *(.text .text.*)
  }
  __code_paras = (SIZEOF(.text) + 15) / 16;
  .data 0 : AT(32 + __code_paras * 16) {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(2);
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __heap_start = __bss_end;
  /* The least the data segment can do with, from SS: data and BSS, the
     stack's room (8 KiB, dosmain.cc) and 4 KiB of heap. */
  __min_paras = (__bss_end + 8192 + 4096 + 15) / 16;
  __file_size = 32 + __code_paras * 16 + SIZEOF(.data);
  /* The small model: the code within one 64 KiB segment, and the data, the
     BSS, the stack's room and the least heap within another. */
  ASSERT(SIZEOF(.text) <= 0x10000, "TOSWAP.EXE: the code does not fit one 64 KiB segment")
  ASSERT(__min_paras <= 0x1000, "TOSWAP.EXE: the data does not fit one 64 KiB segment")
  .header 0 : AT(0) {
    SHORT(0x5A4D)                            /* MZ */
    SHORT(__file_size % 512)                 /* bytes in the last page */
    SHORT((__file_size + 511) / 512)         /* pages */
    SHORT(0)                                 /* relocations */
    SHORT(2)                                 /* header paragraphs */
    SHORT((SIZEOF(.bss) + 512 + 15) / 16)    /* needed past the file to start: the BSS and a stack
                                                to say that the rest is not there (crt0.asm) */
    SHORT((0x10000 - SIZEOF(.data)) / 16)    /* and wanted: the rest of 64 KiB */
    SHORT(__code_paras)                      /* SS, from the start of the code */
    SHORT(0xFFFE)                            /* SP */
    SHORT(0)                                 /* checksum */
    SHORT(_start)                            /* IP */
    SHORT(0)                                 /* CS */
    SHORT(0x1C)                              /* relocation table */
    SHORT(0)                                 /* overlay */
    SHORT(0) SHORT(0)                        /* to 32 bytes */
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) }
}
