// The leak check that the sanitizer build runs at every test's exit, with
// the test programs' sanitizer defaults (support/main/sanitizeroptions.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Run in a child process: the block that the C library takes from the heap
// for the module's thread-local data on this thread is made to start 16
// bytes into a page, a block only it points to is kept in it, and the leak
// check runs. Ends with 0 when the check ended and found no leak.
[[noreturn]] void checkLeaksWithAThreadLocalBlockSixteenBytesIntoAPage()
{
    void *module = dlopen(TESRAP_THREADLOCAL_MODULE, RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
        std::_Exit(3);
    }
    auto slotsOfThisThread = reinterpret_cast<void **(*)()>(dlsym(module, "tesrapThreadLocalSlots"));
    auto slotBytes = reinterpret_cast<std::size_t (*)()>(dlsym(module, "tesrapThreadLocalBytes"));
    if (!slotsOfThisThread || !slotBytes)
        std::_Exit(3);
    const std::size_t bytes = slotBytes();
    // The C library takes the block with malloc(bytes) when the thread
    // first touches the data; without quarantine the heap hands out the
    // block of that size freed last first.
    std::vector<void *> kept;
    kept.reserve(1 << 16);
    void *placed = nullptr;
    while (!placed && kept.size() < kept.capacity()) {
        void *block = std::malloc(bytes);
        if ((reinterpret_cast<std::uintptr_t>(block) & 4095) == 16)
            placed = block;
        else
            kept.push_back(block);
    }
    std::free(placed);
    void **slots = slotsOfThisThread();
    if (!placed || static_cast<void *>(slots) != placed) {
        std::fprintf(stderr, "the thread-local block is not the one placed\n");
        std::_Exit(4);
    }
    slots[1] = std::malloc(100);
    const int leaks = __lsan_do_recoverable_leak_check();
    std::fprintf(stderr, "leak check ended, %s\n", leaks ? "leaks found" : "no leaks");
    for (void *block : kept)
        std::free(block);
    std::_Exit(leaks ? 5 : 0);
}
#endif

} // namespace

// The runtime once took such a block for one with a header in front of it
// and scanned a range read from that "header": its tracer died after a
// test that had passed.
TEST(LeakCheck, EndsAndFollowsAThreadLocalBlockSixteenBytesIntoAPage)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "leaks are checked in the sanitizer build only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *given = std::getenv("ASAN_OPTIONS");
    const std::string before = given ? given : "";
    const std::string options =
        (before.empty() ? "" : before + ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    EXPECT_EXIT(checkLeaksWithAThreadLocalBlockSixteenBytesIntoAPage(), ::testing::ExitedWithCode(0),
                "leak check ended, no leaks");
    if (given)
        setenv("ASAN_OPTIONS", before.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
#endif
}
