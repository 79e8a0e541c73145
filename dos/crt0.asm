; TOSWAP.EXE's start for DOS, small model: the code in one segment, the
; data, heap and stack in the next (DS = SS = ES). The MZ header (dos.ld)
; sets SS:SP; this sets DS and ES, clears the BSS, checks that DOS gave the
; whole data segment, and calls DOSMAIN with the PSP's segment.
bits 16
section .startup progbits alloc exec

extern DOSMAIN
extern __bss_start, __bss_end, __min_paras
extern STOPSIG
global _start
global DOSHOOKS
global DOSEND

_start:
        ; DOS gave us memory up to the segment at PSP:0002. Nothing may touch
        ; the stack before this check: SP stands at the top of the 64 KiB
        ; data segment, which DOS gives only when it has it (the header asks
        ; for less, so that the program loads and can say so itself). With
        ; less than 64 KiB the stack goes to the end of what was given, and
        ; the heap has what is left below it.
        ; DOS loads the image below its own end, so that end is past SS.
        mov     dx, es                  ; the PSP
        mov     ax, [es:2]
        mov     cx, ss
        sub     ax, cx                  ; paragraphs from SS to the end
        cmp     ax, 0x1000
        jae     .full
        mov     bx, ax
        mov     cl, 4
        shl     ax, cl
        sub     ax, 2
        cli
        mov     sp, ax
        sti
        cmp     bx, __min_paras
        jb      .nomem
.full:
        ; The rest needs a 386 (32-bit instructions): on an 8086 FLAGS bits
        ; 12 to 15 stay set, on a 286 in real mode they stay clear. So far
        ; only 8086 instructions.
        pushf
        pop     ax
        mov     cx, ax
        and     ax, 0x0FFF
        push    ax
        popf
        pushf
        pop     ax
        and     ax, 0xF000
        cmp     ax, 0xF000
        je      short .old
        mov     ax, cx
        or      ax, 0xF000
        push    ax
        popf
        pushf
        pop     ax
        test    ax, 0xF000
        jz      short .old
        push    cx
        popf
        mov     ax, ss
        mov     ds, ax
        mov     es, ax
        cld
        ; clear the BSS
        mov     di, __bss_start
        mov     cx, __bss_end
        sub     cx, di
        xor     al, al
        rep     stosb
        movzx   eax, dx
        push    eax                     ; the PSP, as a 32-bit argument
        call    dword DOSMAIN
        jmp     DOSEND.al
.nomem:
        ; The stack stands at the end of what DOS gave: the header asks for
        ; room for it past the BSS.
        mov     dx, nomem
        jmp     short .say
.old:
        mov     dx, old
.say:
        mov     ax, cs
        mov     ds, ax
        mov     ah, 0x09
        int     0x21
        mov     al, 1
        jmp     DOSEND.al
old:    db      "TOSWAP needs an 80386 or later", 13, 10, "$"
nomem:  db      "TOSWAP: not enough memory (it needs about 91 KiB free, more for a long list)", 13, 10, "$"


; void DOSEND(int status): ends the program with that exit status. The
; report's handles are closed first, as DOS would close them at the end:
; DOSBox-X's wasm build at times dies closing a redirected report for a
; program that leaves it to DOS, never (so far) when the program closed it.
DOSEND:
        mov     eax, [esp+4]
.al:    push    ax
        mov     bx, 1
.close: mov     ah, 0x3e
        int     0x21
        inc     bx
        cmp     bx, 2
        jbe     .close
        pop     ax
        mov     ah, 0x4c
        int     0x21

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
