; The DOS benchmark's floor: the DOS calls TOSWAP.EXE makes on a board of
; genboard's, and nothing else. For each area from \MSG\A000 to the
; first that is not there (A999 at most): open MESSAGE.CTL deny-none, read it 128 bytes at a time to the end and close
; it; with N on the command line also, for each record to readdress (byte
; 0 is 1), seek back, read it again, seek back and write it, and commit
; the file before it is closed.
;   FLOOR [N]
        org     0x100
        cpu     386

        mov     al, [0x82]              ; first character of the command tail
        and     al, 0xdf
        mov     [normal], al
        xor     bp, bp                  ; area number
area:   mov     ax, bp                  ; the three digits of the area's name
        mov     bl, 100
        div     bl
        add     al, '0'
        mov     [path + 6], al
        mov     al, ah
        xor     ah, ah
        mov     bl, 10
        div     bl
        add     ax, '00'
        mov     [path + 7], ax
        mov     dx, path
        mov     ax, 0x3d42              ; open, read-write, deny none
        int     0x21
        jc      last                    ; no such area: the board ends here
        mov     bx, ax
        mov     byte [wrote], 0
rec:    mov     dx, buf
        mov     cx, 128
        mov     ah, 0x3f
        int     0x21
        jc      done
        cmp     ax, 128
        jne     done
        cmp     byte [normal], 'N'
        jne     rec
        cmp     byte [buf], 1
        jne     rec
        call    back                    ; the check before the write
        mov     dx, buf
        mov     cx, 128
        mov     ah, 0x3f
        int     0x21
        call    back
        mov     dx, buf
        mov     cx, 128
        mov     ah, 0x40
        int     0x21
        mov     byte [wrote], 1
        jmp     rec
done:   cmp     byte [wrote], 0
        je      shut
        mov     ah, 0x68                ; commit
        int     0x21
shut:   mov     ah, 0x3e
        int     0x21
        inc     bp
        cmp     bp, 1000
        jb      area
last:   mov     ax, 0x4c00
        int     0x21

back:   mov     ax, 0x4201              ; 128 bytes back from here
        mov     cx, 0xffff
        mov     dx, -128
        int     0x21
        ret

path:   db      "\MSG\A000\MESSAGE.CTL", 0              ; on the current drive
normal: db      0
wrote:  db      0
buf:    times 128 db 0
