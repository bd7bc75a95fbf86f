/* Preloaded into a program (LD_PRELOAD) to make one of its allocations
 * fail. Every request of at least TAVRIK_FAIL_MIN_BYTES bytes (default 0)
 * through malloc, calloc, realloc and the aligned allocators is counted;
 * the one numbered TAVRIK_FAIL_ALLOCATION (from 1; unset or 0: none)
 * returns null with errno ENOMEM. C++ operator new allocates through
 * malloc, so it fails there too and throws std::bad_alloc. At exit the
 * count is written to the file TAVRIK_ALLOCATION_COUNT_FILE, if set, and
 * the file TAVRIK_FAILED_ALLOCATION_FILE, if set, gets the path of the
 * loaded object that asked for the failed allocation.
 *
 * The real allocator is reached through the C library's own entry points,
 * so the shim needs no symbol look-up (which would itself allocate).
 *
 * Counting starts when the C library starts the program: the program's own
 * static constructors and everything after are counted; what the shared
 * libraries it links do while they are loaded is not. Those are other
 * projects' start-up (libavcodec's dependencies bring GLib, which aborts
 * by design when an allocation fails), not this program's handling. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <dlfcn.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* memory, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* memory);

static int configured;
static unsigned long long fail_at;
static unsigned long long min_bytes;
static unsigned long long counted;
static int started;  /* the C library is starting the program */

static unsigned long long env_number(const char* name)
{
    const char* text = getenv(name);
    return text == NULL ? 0 : strtoull(text, NULL, 10);
}

/* Notes which loaded object asked for the failed allocation. */
static void note_failure(const void* caller)
{
    const char* path = getenv("TAVRIK_FAILED_ALLOCATION_FILE");
    Dl_info info;
    if (path == NULL || dladdr(caller, &info) == 0 || info.dli_fname == NULL)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    const size_t length = strlen(info.dli_fname);
    if (write(fd, info.dli_fname, length) != (ssize_t)length) {
        /* the test then finds no caller and treats the failure as the host's */
    }
    close(fd);
}

/* True when this request is the one to fail. */
#define should_fail(size) should_fail_for((size), __builtin_return_address(0))
static int should_fail_for(size_t size, const void* caller)
{
    if (!configured) {
        configured = 1;
        fail_at = env_number("TAVRIK_FAIL_ALLOCATION");
        min_bytes = env_number("TAVRIK_FAIL_MIN_BYTES");
    }
    if (!started || size < min_bytes)
        return 0;
    ++counted;
    if (fail_at != 0 && counted == fail_at) {
        note_failure(caller);
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size) { return should_fail(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size)
{
    const size_t total = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    return should_fail(total) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size)
{
    if (size != 0 && should_fail(size))
        return NULL;
    return __libc_realloc(memory, size);
}

void free(void* memory) { __libc_free(memory); }

void* memalign(size_t alignment, size_t size)
{
    return should_fail(size) ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return should_fail(size) ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (should_fail(size))
        return ENOMEM;
    void* memory = __libc_memalign(alignment, size);
    if (memory == NULL)
        return ENOMEM;
    *result = memory;
    return 0;
}

void* valloc(size_t size)
{
    return should_fail(size) ? NULL : __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

__attribute__((destructor)) static void write_count(void)
{
    const char* path = getenv("TAVRIK_ALLOCATION_COUNT_FILE");
    if (path == NULL)
        return;
    char text[32];
    int n = 0;
    char digits[32];
    unsigned long long value = counted;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    if (write(fd, text, (size_t)n) != n) {
        /* nothing to do: the test then reads a short count and fails */
    }
    close(fd);
}

/* Wraps the C library's start of the program, which runs the program's own
 * constructors and then main, to start counting there. */
typedef int (*main_function)(int, char**, char**);
typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(main_function main_fn, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end)
{
    const start_function real = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
    started = 1;
    return real(main_fn, argc, argv, init, fini, rtld_fini, stack_end);
}
