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
nomem:  db      "TOSWAP: not enough memory (it needs about 95 KiB free, more for a long list)", 13, 10, "$"


; void DOSEND(int status): ends the program with that exit status. The
; BIOS vectors it took are put back (DOS puts back only its own), and the
; report's handles are closed first, as DOS would close them at the end:
; DOSBox-X's wasm build at times dies closing a redirected report for a
; program that leaves it to DOS, never (so far) when the program closed it.
DOSEND:
        mov     eax, [esp+4]
.al:    push    ax
        call    UNHOOK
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
; becomes SIGINT's number); DOS goes on with the call it was in. Not every
; DOS calls INT 23h (DOSBox 0.74 never does), so the BIOS's own signs are
; watched too: INT 1Bh, which the BIOS raises for Ctrl-Break, and a ^C in
; the keyboard buffer, looked for at each timer tick (INT 1Ch), so that
; the records cost nothing more than the look at STOPSIG they had.
ourds:  dw      0
old1b:  dd      0
old1c:  dd      0
hooked: db      0
int1b:
int23:  push    ds
        push    ax
        mov     ax, [cs:ourds]
        mov     ds, ax
        mov     dword [STOPSIG], 2
        pop     ax
        pop     ds
        iret

; The timer's tick: a ^C anywhere in the BIOS's keyboard buffer (head at
; 40:1A, tail at 40:1C, its bounds at 40:80 and 40:82), or the empty key
; the BIOS leaves there after Ctrl-Break, stops the run, and the buffer is
; emptied, so that the key does not reach the batch after it. Called with
; interrupts off; at most 64 keys looked at.
int1c:  push    ds
        push    ax
        push    bx
        push    cx
        mov     ax, 0x40
        mov     ds, ax
        mov     bx, [0x1a]
        cmp     bx, [0x1c]
        je      .done
        mov     cx, 64
.next:  cmp     byte [bx], 3
        je      .stop
        cmp     word [bx], 0
        je      .stop
        add     bx, 2
        cmp     bx, [0x82]
        jb      .in
        mov     bx, [0x80]
.in:    cmp     bx, [0x1c]
        loopne  .next
        jmp     short .done
.stop:  mov     ax, [0x1c]
        mov     [0x1a], ax
        mov     ax, [cs:ourds]
        mov     ds, ax
        mov     dword [STOPSIG], 2
.done:  pop     cx
        pop     bx
        pop     ax
        pop     ds
        jmp     far [cs:old1c]

; A critical error (drive not ready, write protect, ...): fail the call,
; never ask "Abort, Retry, Fail?". The caller tells the error. Where DOS
; does not allow a fail (AH bit 3 clear) it ends the program instead, so
; the BIOS vectors go back first.
int24:  test    ah, 8
        jnz     .fail
        call    UNHOOK
.fail:  mov     al, 3
        iret

; void DOSHOOKS(void): puts the handlers in place (DOS puts back INT 23h
; and 24h when the program ends; UNHOOK the BIOS's INT 1Bh and 1Ch).
DOSHOOKS:
        mov     [cs:ourds], ds
        push    ebx
        push    es
        mov     ax, 0x351b
        int     0x21
        mov     [cs:old1b], bx
        mov     [cs:old1b+2], es
        mov     ax, 0x351c
        int     0x21
        mov     [cs:old1c], bx
        mov     [cs:old1c+2], es
        pop     es
        pop     ebx
        push    ds
        push    cs
        pop     ds
        mov     dx, int23
        mov     ax, 0x2523
        int     0x21
        mov     dx, int24
        mov     ax, 0x2524
        int     0x21
        mov     dx, int1b
        mov     ax, 0x251b
        int     0x21
        mov     dx, int1c
        mov     ax, 0x251c
        int     0x21
        mov     byte [cs:hooked], 1
        pop     ds
        o32 ret

; Puts back INT 1Bh and 1Ch as DOSHOOKS found them, once; nothing when it
; never took them. It writes the vector table itself, as it may from the
; critical-error handler, where DOS takes no call to set a vector. Keeps
; every register; runs on an 8086 up to its first test.
UNHOOK: cmp     byte [cs:hooked], 0
        je      .none
        push    es
        push    eax
        xor     ax, ax
        mov     es, ax
        pushf
        cli
        mov     eax, [cs:old1b]
        mov     [es:0x1b*4], eax
        mov     eax, [cs:old1c]
        mov     [es:0x1c*4], eax
        popf
        mov     byte [cs:hooked], 0
        pop     eax
        pop     es
.none:  ret

section .note.GNU-stack noalloc noexec nowrite progbits
