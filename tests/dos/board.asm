; A message board for the DOSBox test: it appends COUNT messages to
; C:\MSG\A\MESSAGE.CTL and flags each in place right after (read it, set
; byte 120 to B0h, and a tick later seek back and write it), as a board
; does when a caller has read a message; every fourth message also gets
; flag word 1 set, which bars it from readdressing from then on. Message i is addressed to "Old Name" when i is even, else to
; "Someone". The file is held open throughout, or, with -DPERMSG, opened
; and closed around each message. It waits a BIOS tick (about 55 ms)
; after the append, one between reading and writing the flag, and two
; between messages, and writes C:\DONE.TXT when it got through.
;   nasm -f bin [-DPERMSG] [-DCOUNT=n] -o BOARD.COM board.asm
bits 16
org 100h

%ifndef COUNT
%define COUNT 40
%endif

start:
%ifndef PERMSG
        call    fopen
%endif
        mov     word [num], 0
next:
%ifdef PERMSG
        call    fopen
%endif
        call    build
        ; Append: the new end of the file is where the record goes.
        mov     ax, 4202h
        mov     bx, [handle]
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      fail
        mov     [pos], ax
        mov     [pos+2], dx
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, 128
        mov     dx, rec
        int     21h
        jc      fail
        cmp     ax, 128
        jne     fail
        call    tick
        ; Flag it in place: read, change one byte, seek back, write.
        call    seekrec
        mov     ah, 3Fh
        mov     bx, [handle]
        mov     cx, 128
        mov     dx, buf
        int     21h
        jc      fail
        cmp     ax, 128
        jne     fail
        mov     byte [buf+120], 0B0h
        test    word [num], 3
        jnz     .flagged
        mov     word [buf+105], 1       ; every fourth: flag word 1 too
.flagged:
        call    tick                    ; the caller reads the message
        call    seekrec
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, 128
        mov     dx, buf
        int     21h
        jc      fail
        cmp     ax, 128
        jne     fail
%ifdef PERMSG
        call    fclose
%endif
        call    tick
        call    tick
        inc     word [num]
        cmp     word [num], COUNT
        jb      next
%ifndef PERMSG
        call    fclose
%endif
        ; Say that every message went in.
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, donename
        int     21h
        jc      fail
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
fail:
        mov     ax, 4C01h
        int     21h

; Opens the header file read/write, deny none.
fopen:
        mov     ax, 3D42h
        mov     dx, filename
        int     21h
        jc      fail
        mov     [handle], ax
        ret

fclose:
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        ret

; Moves to the record's position (CX:DX from pos, kept whole).
seekrec:
        mov     ax, 4200h
        mov     bx, [handle]
        mov     cx, [pos+2]
        mov     dx, [pos]
        int     21h
        jc      fail
        ret

; Message num into rec: zeros, then its number, sender, addressee, subject.
build:
        mov     di, rec
        mov     cx, 128
        xor     al, al
        rep     stosb
        mov     ax, [num]
        mov     [rec+1], ax
        mov     si, sender
        mov     di, rec+3
        call    copyz
        mov     si, oldname
        test    word [num], 1
        jz      .to
        mov     si, someone
.to:    mov     di, rec+34
        call    copyz
        mov     si, subject
        mov     di, rec+65
        call    copyz
        ret

; Copies the NUL-terminated string at si to di, NUL included.
copyz:
        lodsb
        stosb
        test    al, al
        jnz     copyz
        ret

; Waits for the BIOS tick count at 0040:006C to change.
tick:
        push    es
        mov     ax, 40h
        mov     es, ax
        mov     ax, [es:6Ch]
.wait:  cmp     ax, [es:6Ch]
        je      .wait
        pop     es
        ret

filename db 'C:\MSG\A\MESSAGE.CTL', 0
donename db 'C:\DONE.TXT', 0
sender   db 'Board', 0
oldname  db 'Old Name', 0
someone  db 'Someone', 0
subject  db 'Stored by the board', 0
handle   dw 0
num      dw 0
pos      dd 0
rec      times 128 db 0
buf      times 128 db 0
