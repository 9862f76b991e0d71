// Loops that gain from wider vectors are compiled twice, for AVX2 and for the
// x86-64 baseline, and the loader picks the version the processor supports.
// AVX2 alone brings no fused multiply-add, so both versions round alike.
#ifndef TESRAP_IMAGE_VECTORCLONES_H
#define TESRAP_IMAGE_VECTORCLONES_H

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones) && defined(__linux__)
#define TESRAP_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef TESRAP_VECTOR_CLONES
#define TESRAP_VECTOR_CLONES
#endif

#endif // TESRAP_IMAGE_VECTORCLONES_H
