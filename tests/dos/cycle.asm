; A board that keeps the whole header file in its buffers, for the DOSBox
; stress: over and over it opens C:\MSG\A\MESSAGE.CTL, reads it whole, holds
; it a BIOS tick (about 55 ms), writes its copy back over the file, closes
; it and opens it again at once. It makes C:\UP.TXT after its first read,
; and stops when C:\STOP.TXT exists (or after 2,000 rounds).
;   nasm -f bin -o CYCLE.COM cycle.asm
bits 16
org 100h

start:
        mov     word [rounds], 0
again:
        mov     ax, 3D42h               ; read/write, deny none
        mov     dx, filename
        int     21h
        jc      fail
        mov     [handle], ax
        mov     ah, 3Fh
        mov     bx, [handle]
        mov     cx, BUFSIZE
        mov     dx, buf
        int     21h
        jc      fail
        mov     [len], ax
        cmp     word [rounds], 0
        jne     .held
        call    up
.held:  call    tick
        mov     ax, 4200h
        mov     bx, [handle]
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      fail
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, [len]
        mov     dx, buf
        int     21h
        jc      fail
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        inc     word [rounds]
        cmp     word [rounds], 2000
        jae     done
        mov     ax, 4300h               ; C:\STOP.TXT there?
        mov     dx, stopname
        int     21h
        jc      again
done:
        mov     ax, 4C00h
        int     21h
fail:
        mov     ax, 4C01h
        int     21h

; Makes C:\UP.TXT: the board holds its first copy.
up:
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, upname
        int     21h
        jc      fail
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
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

BUFSIZE  equ 48*1024
filename db 'C:\MSG\A\MESSAGE.CTL', 0
upname   db 'C:\UP.TXT', 0
stopname db 'C:\STOP.TXT', 0
handle   dw 0
len      dw 0
rounds   dw 0
buf:
