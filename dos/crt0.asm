; TOSWAP.EXE's start for DOS, small model: the code in one segment, the
; data, heap and stack in the next (DS = SS = ES). The MZ header (dos.ld)
; sets SS:SP; this sets DS and ES, clears the BSS, checks that DOS gave the
; whole data segment, and calls DOSMAIN with the PSP's segment.
bits 16
section .startup progbits alloc exec

extern DOSMAIN
extern __bss_start, __bss_end
extern STOPSIG
global _start
global DOSHOOKS

_start:
        mov     dx, es                  ; the PSP
        mov     ax, ss
        mov     ds, ax
        mov     es, ax
        cld
        ; DOS gave us memory up to the segment at PSP:0002; the data
        ; segment needs 64 KiB from SS.
        push    ds
        mov     ds, dx
        mov     bx, [2]
        pop     ds
        mov     ax, ss
        add     ax, 0x1000
        jc      .nomem
        cmp     bx, ax
        jb      .nomem
        ; clear the BSS
        mov     di, __bss_start
        mov     cx, __bss_end
        sub     cx, di
        xor     al, al
        rep     stosb
        movzx   eax, dx
        push    eax                     ; the PSP, as a 32-bit argument
        call    dword DOSMAIN
        mov     ah, 0x4c
        int     0x21
.nomem:
        mov     dx, nomem
        mov     ax, cs
        mov     ds, ax
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4c01
        int     0x21
nomem:  db      "TOSWAP: not enough memory (it needs 64 KiB for its data besides its code)", 13, 10, "$"


; Ctrl-C or Ctrl-Break: the run is to stop between two records (STOPSIG
; becomes SIGINT's number); DOS goes on with the call it was in.
ourds:  dw      0
int23:  push    ds
        push    ax
        mov     ax, [cs:ourds]
        mov     ds, ax
        mov     dword [STOPSIG], 2
        pop     ax
        pop     ds
        iret

; A critical error (drive not ready, write protect, ...): fail the call,
; never ask "Abort, Retry, Fail?". The caller tells the error.
int24:  mov     al, 3
        iret

; void DOSHOOKS(void): puts both handlers in place (DOS puts the old ones
; back when the program ends).
DOSHOOKS:
        mov     [cs:ourds], ds
        push    ds
        push    cs
        pop     ds
        mov     dx, int23
        mov     ax, 0x2523
        int     0x21
        mov     dx, int24
        mov     ax, 0x2524
        int     0x21
        pop     ds
        o32 ret

section .note.GNU-stack noalloc noexec nowrite progbits
