// A module with thread-local data of its own, loaded with dlopen by the
// leak-check test: the C library gives each thread that touches it a block
// from the heap (through __tls_get_addr), as it does for the libraries the
// graphics driver loads.
#include <cstddef>

namespace {
thread_local void *slots[3];
}

extern "C" __attribute__((visibility("default"))) void **tesrapThreadLocalSlots()
{
    return slots;
}

extern "C" __attribute__((visibility("default"))) std::size_t tesrapThreadLocalBytes()
{
    return sizeof slots;
}
