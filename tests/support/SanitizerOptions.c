// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* Linked, when built with the sanitizers, into the test binaries and into the application the tests
 * start: the options they run with, however they are started. The leak suppressions and why each is
 * there are in tests/sanitizer/lsan.supp; the suppressions of Qt Quick's own leaks name frames that
 * only full allocation stacks reach (Qt is built without frame pointers). */
#include <fcntl.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Whether the process was started with `entry` ("NAME=value") in its environment. The sanitizers ask
 * for their options from the dynamic loader, before the C library has set up its environment (getenv
 * answers NULL then), before their shadow memory exists (instrumented loads and stores would fault)
 * and before their interceptors can call the real functions: so the kernel's copy of the start-up
 * environment is read with bare system calls, in code the sanitizers leave alone. */
__attribute__((no_sanitize("address", "undefined"))) static int startedWith(const char* entry)
{
    const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const size_t length = __builtin_strlen(entry);
    size_t matched = 0;
    int differs = 0;
    int found = 0;
    char buffer[1024];
    long got;
    while (!found && (got = syscall(SYS_read, fd, buffer, sizeof buffer)) > 0) {
        for (long i = 0; i < got && !found; ++i) {
            const char c = buffer[i];
            if (c == '\0') {
                found = !differs && matched == length;
                matched = 0;
                differs = 0;
            } else if (!differs && matched < length && c == entry[matched]) {
                ++matched;
            } else {
                differs = 1;
            }
        }
    }
    syscall(SYS_close, fd);
    return found;
}

const char* __asan_default_options(void);
__attribute__((no_sanitize("address", "undefined"))) const char* __asan_default_options(void)
{
    /* The window tests' children draw on a real X server, or on weston nested in one, through Mesa,
     * whose llvmpipe registers the unwind tables of its compiled shaders with libgcc: that allocates
     * under libgcc's unwinder lock, and a full (slow) allocation stack then takes the same lock again
     * and deadlocks the render thread. Qt Quick's software scene graph, whose leaks need full stacks,
     * is not used there. */
    if (startedWith("QT_QPA_PLATFORM=xcb") || startedWith("QT_QPA_PLATFORM=wayland")) {
        return "";
    }
    return "fast_unwind_on_malloc=0:malloc_context_size=16";
}

const char* __lsan_default_options(void);
const char* __lsan_default_options(void)
{
    /* The list of suppressions used would reach the terminal of every program the tests start, which
     * the quiet-terminal tests read. */
    return "suppressions=" LUMBREL_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char* __ubsan_default_options(void);
const char* __ubsan_default_options(void)
{
    return "print_stacktrace=1";
}
