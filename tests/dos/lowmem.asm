; Runs E:\TOSWAP.EXE /T with little conventional memory left, as a board's
; event batch may: it keeps 4 KiB for itself, takes all free memory but
; LEAVE paragraphs, and starts the program; its exit status is the
; program's, or 9 when DOS would not start it.
;   nasm -f bin -DLEAVE=5500 -o LOWMEM.COM lowmem.asm
bits 16
org 100h

        mov     sp, 0FFEh               ; the stack inside the 4 KiB kept
        mov     ah, 4Ah
        mov     bx, 100h
        int     21h
        jc      nostart
        mov     ah, 48h                 ; how much is free?
        mov     bx, 0FFFFh
        int     21h
        sub     bx, LEAVE
        jbe     nostart
        mov     ah, 48h
        int     21h
        jc      nostart
        mov     [block+4], cs
        mov     [block+8], cs
        mov     [block+12], cs
        mov     ax, 4B00h
        mov     dx, program
        mov     bx, block
        int     21h
        jc      nostart
        mov     ah, 4Dh
        int     21h
        mov     ah, 4Ch
        int     21h
nostart:
        mov     ax, 4C09h
        int     21h

program db 'E:\TOSWAP.EXE', 0
tail    db 3, ' /T', 13
fcb     times 16 db 0
block   dw 0                            ; the environment: a copy of ours
        dw tail, 0
        dw fcb, 0
        dw fcb, 0
