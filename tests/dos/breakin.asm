; Runs E:\TOSWAP.EXE with this program's own command tail and breaks in
; from the keyboard's side once it has read AFTER records (128-byte reads):
; KEY=1 puts a Ctrl-C in the BIOS's keyboard buffer (INT 16h 05h), as a
; key typed at the console leaves it; KEY=2 raises INT 1Bh, as the BIOS
; does for Ctrl-Break. Its exit status is the program's; 8 when the
; program left INT 1Bh or 1Ch other than it found them, 9 when DOS would
; not start it.
;   nasm -f bin -DKEY=1 -DAFTER=600 -o BREAKC.COM breakin.asm
bits 16
org 100h

        mov     sp, 0FFEh               ; the stack inside the 4 KiB kept
        mov     ah, 4Ah
        mov     bx, 100h
        int     21h
        jc      nostart
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21+2], es
        mov     ax, 351Bh
        int     21h
        mov     [vec1b], bx
        mov     [vec1b+2], es
        mov     ax, 351Ch
        int     21h
        mov     [vec1c], bx
        mov     [vec1c+2], es
        push    cs
        pop     es
        mov     dx, int21
        mov     ax, 2521h
        int     21h
        mov     [block+4], cs
        mov     [block+8], cs
        mov     [block+12], cs
        mov     ax, 4B00h
        mov     dx, program
        mov     bx, block
        int     21h
        mov     ax, cs                  ; DOS may keep no register but CS:IP
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0FFEh
        pushf
        push    ds
        lds     dx, [old21]
        mov     ax, 2521h
        int     21h
        pop     ds
        popf
        jc      nostart
        mov     ax, 351Bh
        int     21h
        cmp     bx, [vec1b]
        jne     moved
        mov     bx, es
        cmp     bx, [vec1b+2]
        jne     moved
        mov     ax, 351Ch
        int     21h
        cmp     bx, [vec1c]
        jne     moved
        mov     bx, es
        cmp     bx, [vec1c+2]
        jne     moved
        mov     ah, 4Dh
        int     21h
        mov     ah, 4Ch
        int     21h
moved:  mov     ax, 4C08h
        int     21h
nostart:
        mov     ax, 4C09h
        int     21h

; Every DOS call of the program passes here: the AFTERth read of a record
; breaks in, once, before DOS makes that read.
int21:  cmp     ah, 3Fh
        jne     .on
        cmp     cx, 128
        jne     .on
        cmp     word [cs:left], 0       ; broken in already
        je      .on
        dec     word [cs:left]
        jnz     .on
        push    ax
        push    cx
%if KEY == 1
        mov     ah, 05h
        mov     cx, 2E03h               ; Ctrl-C: scan code 2Eh, ASCII 03h
        int     16h
%else
        int     1Bh
%endif
        pop     cx
        pop     ax
.on:    jmp     far [cs:old21]

left    dw AFTER
old21   dd 0
vec1b   dd 0
vec1c   dd 0
program db 'E:\TOSWAP.EXE', 0
fcb     times 16 db 0
block   dw 0                            ; the environment: a copy of ours
        dw 80h, 0                       ; the command tail: ours
        dw fcb, 0
        dw fcb, 0
