// Default options of the sanitizers for a test program of a build with
// TESRAP_SANITIZE: read by the sanitizer runtimes before main, overridden
// flag by flag by ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS. Without the
// sanitizers nothing calls these functions.
//
// - The first report of either sanitizer ends the test process, so that
//   ctest counts it as a failure.
// - An allocation no allocator can provide returns null where the code
//   asks for that (new (std::nothrow), malloc), as without the sanitizers:
//   the tests of the code that handles it can run.
// - Leaks are checked at exit; those inside the system libraries named in
//   tests/lsan.supp are not reported.
// - The runtime does not follow the dynamic thread-local blocks that the C
//   library hands out through __tls_get_addr (intercept_tls_get_addr=0).
//   The runtime of GCC 12 takes a block whose first byte lies 16 bytes into
//   a page for one of the C library before 2.25, with a header in front of
//   it, and reads that "header" (the heap's own header of the block) as the
//   block's start and size: the leak check at exit then scans a range that
//   is not mapped and its tracer dies ("Tracer caught signal 11") after a
//   test that passed. The graphics driver's compiler (libLLVM, loaded with
//   the 3D views) takes such a block on the main thread, which lands 16
//   bytes into a page in about one widget-test process in three hundred.
//   On this C library the interception finds no block size anyway; the
//   blocks are heap blocks that the thread's own block list points to, so
//   the leak check still follows what they hold.
#ifndef TESRAP_TESTS_SUPPORT_MAIN_SANITIZEROPTIONS_H
#define TESRAP_TESTS_SUPPORT_MAIN_SANITIZEROPTIONS_H

#ifndef TESRAP_SOURCE_DIR
#error "TESRAP_SOURCE_DIR names the source folder (tests/lsan.supp)"
#endif

extern "C" {

__attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:detect_leaks=1:"
           "detect_stack_use_after_return=0:strict_string_checks=0:intercept_tls_get_addr=0";
}

__attribute__((visibility("default"), used)) const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

__attribute__((visibility("default"), used)) const char *__lsan_default_options()
{
    return "suppressions=" TESRAP_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}

} // extern "C"

#endif
