; The DOS benchmark's clock: prints the BIOS tick count (18.2 a second,
; from midnight) in decimal, for the batch that times the programs between
; two of them in one DOSBox session. Emulated ticks follow the emulated
; cycles, so the figures do not depend on what else the host is doing.
;   TICKS > FILE
        org     0x100
        cpu     386

        xor     ah, ah
        int     0x1a                    ; CX:DX = ticks since midnight
        mov     ax, cx
        shl     eax, 16
        mov     ax, dx
        mov     di, end
        mov     byte [di - 1], 10
        mov     byte [di - 2], 13
        sub     di, 2
        mov     ebx, 10
digit:  xor     edx, edx
        div     ebx
        add     dl, '0'
        dec     di
        mov     [di], dl
        test    eax, eax
        jnz     digit
        mov     dx, di
        mov     cx, end
        sub     cx, di
        mov     bx, 1
        mov     ah, 0x40
        int     0x21
        mov     ax, 0x4c00
        int     0x21

        times   16 db 0
end:
