/* Linked, when built with the sanitizers, into the test binaries and into the application the tests
 * start: the options they run with, however they are started. The leak suppressions and why each is
 * there are in tests/sanitizer/lsan.supp; the suppressions of Qt Quick's own leaks name frames that
 * only full allocation stacks reach (Qt is built without frame pointers). */
#include <stdlib.h>
#include <string.h>

const char *__asan_default_options(void);
const char *__asan_default_options(void)
{
    /* The window tests' children draw on a real X server through Mesa, which allocates with every
     * frame: full stacks would slow them past their time limits, and Qt Quick's software scene graph,
     * whose leaks need them, is not used there. */
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform && strcmp(platform, "xcb") == 0) {
        return "";
    }
    return "fast_unwind_on_malloc=0:malloc_context_size=16";
}

const char *__lsan_default_options(void);
const char *__lsan_default_options(void)
{
    return "suppressions=" LUMBREL_LSAN_SUPPRESSIONS;
}

const char *__ubsan_default_options(void);
const char *__ubsan_default_options(void)
{
    return "print_stacktrace=1";
}
