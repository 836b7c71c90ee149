/*
 * LD_PRELOAD helper for Wine's 32-bit loader when it runs under qemu-i386.
 * It works around two ways in which qemu-user (7.2) differs from the kernel.
 *
 * Address space.  Debian's Wine has no wine-preloader, so the 32-bit ntdll
 * reserves its address space itself by probing with
 * mmap(MAP_FIXED_NOREPLACE).  qemu does not honour that flag and hands back
 * some other free address, so ntdll believes it holds ranges it does not:
 * each start then takes about a minute and may end with "failed to map the
 * shared user data: c0000018".  Doing the preloader's job from a
 * constructor avoids the probing: the areas are reserved with plain
 * MAP_FIXED over ranges that /proc/self/maps reports as free, and published
 * through wine_main_preload_info, which ntdll consults first.
 *
 * Segment registers.  The kernel keeps the GDT TLS slots set by
 * set_thread_area() per thread; qemu keeps one table for the whole process,
 * so the slot holds the base of whichever thread set it last.  glibc loads
 * %gs once per thread and never notices, but Wine reloads %gs (Unix TLS)
 * and %fs (TEB) on every switch between Windows and Unix code, so as soon
 * as a second thread exists the threads pick up each other's TLS and TEB
 * and crash.  LDT entries are looked up the same way, but Wine and this
 * file give each thread its own: the GDT TLS slots are taken here so that
 * ntdll falls back to per-thread LDT entries for %fs, and %gs is moved to a
 * per-thread LDT entry in the main thread and at the start of every thread
 * made by pthread_create().
 *
 * The same source is built for x86-64 as an empty library: LD_PRELOAD is set
 * with a literal $LIB, so 64-bit processes started from an emulated one (the
 * wineserver, /bin/sh, wine64, and qemu itself when an emulated process
 * execs another) load that one instead of failing to preload a 32-bit
 * object.
 *
 * Build: gcc -m32 -O2 -shared -fPIC -o wine32-preload.so wine32-preload.c
 *        gcc -m64 -O2 -shared -fPIC -o wine32-preload.so wine32-preload.c
 */
#if defined(__i386__)

#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Same layout as the loader's struct wine_preload_info. */
struct preload_area {
    void *addr;
    size_t size;
};

/* The areas Wine's own i386 preloader keeps away from the Unix libraries:
 * the low range where PE images and Win32 heaps go, and the top range that
 * holds the shared heap, the shared user data and top-down allocations. */
static const struct {
    uintptr_t start, end;
} wanted[] = {
    {0x00010000u, 0x68000000u},
    {0x7f000000u, 0x82000000u},
};

#define GRANULE 0x10000u /* Windows allocation granularity */
#ifndef MAX_BUSY /* set smaller by the scripts' tests, to reach the overflow */
#define MAX_BUSY 1024
#endif
#define MAX_AREAS 256

/* What the helper could not do goes to stderr with write(2): no stdio, as
 * nothing may allocate before the areas are taken.  The process goes on,
 * slower (Wine probes for its areas) or with threads that may crash. */
#define complain(text) \
    ((void)!write(2, "wine32-preload: " text "\n", sizeof("wine32-preload: " text "\n") - 1))

static struct {
    uintptr_t start, end;
} busy[MAX_BUSY];
static unsigned nbusy;
static int busy_overflow;

/* Terminated by {0, 0}; must outlive the constructor since ntdll keeps the
 * pointer. */
static struct preload_area areas[MAX_AREAS + 1];

static int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Parses "start-end ..." at the beginning of one maps line. */
static void note_line(const char *p, const char *end)
{
    uint64_t a = 0, b = 0;
    int v;

    while (p < end && (v = hexval(*p)) >= 0) a = a * 16 + (unsigned)v, p++;
    if (p >= end || *p != '-') return;
    p++;
    while (p < end && (v = hexval(*p)) >= 0) b = b * 16 + (unsigned)v, p++;
    if (b <= a) return;
    if (nbusy == MAX_BUSY) {
        busy_overflow = 1;
        return;
    }
    busy[nbusy].start = (uintptr_t)a;
    /* The last page of the 4 GiB space reads as 0x100000000. */
    busy[nbusy].end = b > 0xffffffffu ? 0xffffffffu : (uintptr_t)b;
    nbusy++;
}

/* Plain read(2) instead of stdio: malloc must not place anything of its own
 * in the ranges before they are taken. */
static int read_maps(void)
{
    static char buf[8192];
    size_t have = 0;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);

    if (fd < 0) return -1;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof(buf) - have);
        size_t start = 0, i;

        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        have += (size_t)n;
        for (i = 0; i < have; i++) {
            if (buf[i] == '\n') {
                note_line(buf + start, buf + i);
                start = i + 1;
            }
        }
        if (start == 0 && have == sizeof(buf)) { /* absurdly long line */
            close(fd);
            return -1;
        }
        for (i = start; i < have; i++) buf[i - start] = buf[i];
        have -= start;
    }
    if (have) note_line(buf, buf + have);
    close(fd);
    return busy_overflow ? -1 : 0;
}

/* /proc/self/maps is sorted already, but nothing below should depend on
 * how qemu happens to emulate it. */
static void sort_busy(void)
{
    unsigned i, j;

    for (i = 1; i < nbusy; i++) {
        uintptr_t s = busy[i].start, e = busy[i].end;

        for (j = i; j > 0 && busy[j - 1].start > s; j--) busy[j] = busy[j - 1];
        busy[j].start = s;
        busy[j].end = e;
    }
}

static void reserve(uintptr_t start, uintptr_t end, unsigned *n)
{
    void *p;

    start = (start + GRANULE - 1) & ~(uintptr_t)(GRANULE - 1);
    end &= ~(uintptr_t)(GRANULE - 1);
    if (end <= start || *n == MAX_AREAS) return;
    /* MAP_FIXED is safe here: the range was free a moment ago and nothing
     * else runs yet.  MAP_NORESERVE keeps 2 GiB of PROT_NONE from counting
     * against overcommit. */
    p = mmap((void *)start, end - start, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    if (p != (void *)start) {
        munmap(p, end - start);
        return;
    }
    areas[*n].addr = p;
    areas[*n].size = end - start;
    (*n)++;
}

static void reserve_areas(struct preload_area **info)
{
    unsigned n = 0, r;

    if (*info) return;
    if (read_maps() != 0) {
        if (busy_overflow)
            complain("more mappings than its table holds, so Wine's address space is not "
                     "reserved");
        else
            complain("cannot read /proc/self/maps, so Wine's address space is not reserved");
        return;
    }

    sort_busy();
    for (r = 0; r < sizeof(wanted) / sizeof(wanted[0]); r++) {
        uintptr_t pos = wanted[r].start, end = wanted[r].end;
        unsigned i;

        /* Take only the gaps: qemu has already put the loader's ld.so and
         * libc somewhere in the low range, and those must stay. */
        for (i = 0; i < nbusy && pos < end; i++) {
            if (busy[i].end <= pos) continue;
            if (busy[i].start >= end) break;
            if (busy[i].start > pos) reserve(pos, busy[i].start, &n);
            pos = busy[i].end;
        }
        if (pos < end) reserve(pos, end, &n);
    }
    if (n) *info = areas;
}

/* ------------------------------------------------------------------------
 * Per-thread %gs
 */

#define LDT_ENTRIES 8192
/* ntdll hands out its %fs entries from the bottom of the LDT; %gs entries
 * come from the top half so the two never meet. */
#define GS_FIRST_ENTRY 4096

static int gs_moved;               /* the main thread runs on an LDT %gs */
static unsigned short gdt_gs;      /* glibc's GDT TLS selector */
static pid_t gs_owner[LDT_ENTRIES]; /* thread id per LDT entry, 0 = free */
static volatile int gs_owner_lock, gdt_lock;

static void spin_lock(volatile int *l)
{
    while (__sync_lock_test_and_set(l, 1))
        while (*l) __asm__ volatile("pause");
}

static void spin_unlock(volatile int *l)
{
    __sync_lock_release(l);
}

static unsigned short get_gs(void)
{
    unsigned short sel;
    __asm__ volatile("movw %%gs, %0" : "=r"(sel));
    return sel;
}

static void set_gs(unsigned short sel)
{
    __asm__ volatile("movw %0, %%gs" : : "r"(sel) : "memory");
}

/* glibc keeps the TCB address at %gs:0, which is also the segment base. */
static uintptr_t tls_base(void)
{
    uintptr_t base;
    __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
    return base;
}

/* The descriptor glibc itself uses for TLS. */
static struct user_desc tls_desc(unsigned entry, uintptr_t base)
{
    struct user_desc d = {0};

    d.entry_number = entry;
    d.base_addr = base;
    d.limit = 0xfffff;
    d.seg_32bit = 1;
    d.limit_in_pages = 1;
    d.useable = 1;
    return d;
}

static int alloc_gs_entry(pid_t tid)
{
    int idx, pass;

    spin_lock(&gs_owner_lock);
    for (pass = 0; pass < 2; pass++) {
        for (idx = LDT_ENTRIES - 1; idx >= GS_FIRST_ENTRY; idx--) {
            if (!gs_owner[idx]) {
                gs_owner[idx] = tid;
                spin_unlock(&gs_owner_lock);
                return idx;
            }
        }
        /* Full: entries go back only once their thread is gone for good,
         * as an exiting thread still runs on its entry until the end. */
        for (idx = GS_FIRST_ENTRY; idx < LDT_ENTRIES; idx++)
            if (syscall(SYS_tgkill, getpid(), gs_owner[idx], 0) != 0 && errno == ESRCH)
                gs_owner[idx] = 0;
    }
    spin_unlock(&gs_owner_lock);
    return -1;
}

/* Points %gs at a fresh LDT entry with the same base; later reloads of
 * the selector, by Wine or by a sigreturn, then find this thread's own
 * TLS. */
static int move_gs_to_ldt(void)
{
    pid_t tid = (pid_t)syscall(SYS_gettid);
    int idx = alloc_gs_entry(tid);
    struct user_desc d;

    if (idx < 0) return -1;
    d = tls_desc((unsigned)idx, tls_base());
    if (syscall(SYS_modify_ldt, 0x11, &d, sizeof(d)) != 0) {
        gs_owner[idx] = 0;
        return -1;
    }
    set_gs((unsigned short)((idx << 3) | 7)); /* LDT, RPL 3 */
    return 0;
}

/* Takes the remaining GDT TLS slots, so that ntdll's set_thread_area()
 * for %fs fails and it gives every thread an LDT entry for its TEB. */
static void take_gdt_tls_slots(void)
{
    int i;

    for (i = 0; i < 3; i++) {
        struct user_desc d = {0};

        /* Not present, but not the all-empty pattern that marks a slot
         * free. */
        d.entry_number = (unsigned)-1;
        d.seg_32bit = 1;
        d.seg_not_present = 1;
        if (syscall(SYS_set_thread_area, &d) != 0) break;
    }
}

struct thread_start {
    void *(*fn)(void *);
    void *arg;
    sigset_t mask;
};

static void *thread_start(void *p)
{
    struct thread_start start = *(struct thread_start *)p;

    free(p);
    if (move_gs_to_ldt() != 0)
        complain("no LDT entry for a new thread's %gs, which then shares the creator's TLS");
    pthread_sigmask(SIG_SETMASK, &start.mask, NULL);
    return start.fn(start.arg);
}

/* glibc derives the TLS slot of the new thread from the %gs of the
 * creating one, and set_thread_area() only takes GDT slots, so the creator
 * goes back to the GDT selector for the duration of the call, with the
 * shared slot pointing at its own TLS.  Signals stay blocked meanwhile: a
 * sigreturn would reload %gs from a slot the child has already rewritten.
 * The child inherits that mask and restores the caller's own. */
int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                   void *(*fn)(void *), void *arg)
{
    static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    struct thread_start *start;
    struct user_desc d;
    sigset_t all, old;
    unsigned short sel;
    int ret;

    if (!real) {
        *(void **)&real = dlsym(RTLD_NEXT, "pthread_create");
        if (!real) return EAGAIN;
    }
    if (!gs_moved) return real(thread, attr, fn, arg);

    start = malloc(sizeof(*start));
    if (!start) return EAGAIN;
    start->fn = fn;
    start->arg = arg;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    start->mask = old;

    sel = get_gs();
    d = tls_desc(gdt_gs >> 3, tls_base());
    spin_lock(&gdt_lock);
    if (syscall(SYS_set_thread_area, &d) == 0) {
        set_gs(gdt_gs);
        ret = real(thread, attr, thread_start, start);
        set_gs(sel);
    } else {
        ret = EAGAIN;
    }
    spin_unlock(&gdt_lock);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (ret) free(start);
    return ret;
}

__attribute__((constructor)) static void wine32_preload_init(void)
{
    struct preload_area **info;
    unsigned short sel = get_gs();

    /* Only the Wine loader exports this; any other 32-bit program that
     * inherits LD_PRELOAD is left alone. */
    info = (struct preload_area **)dlsym(RTLD_DEFAULT, "wine_main_preload_info");
    if (!info) return;
    reserve_areas(info);

    take_gdt_tls_slots();
    if (!(sel & 4)) { /* still the GDT selector glibc set up */
        gdt_gs = sel;
        gs_moved = move_gs_to_ldt() == 0;
        if (!gs_moved)
            complain("no LDT entry for the main thread's %gs, so threads may share their TLS");
    }
}

#else

/* Keeps the translation unit non-empty for pedantic builds. */
typedef int wine32_preload_unused;

#endif /* __i386__ */
