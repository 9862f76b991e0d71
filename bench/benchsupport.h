// Shared pieces of the benchmarks: the application object of the window
// benchmarks and the plain-read baseline of the file benchmarks.
#ifndef TESRAP_BENCH_BENCHSUPPORT_H
#define TESRAP_BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>

// Creates the one Application of the run on first use, its settings store in
// a temporary folder (the openers write the recent-series list).
void ensureApplication();

// The size of a file in bytes.
std::size_t fileSizeOf(const std::string &path);
// The whole file read into a new buffer with one fread, as a reader that did
// nothing else would; null after a short read.
std::unique_ptr<char[]> freadWhole(const std::string &path, std::size_t size);

// Baseline: freadWhole of the file once per iteration.
void freadWholeBaseline(benchmark::State &state, const std::string &path);

#endif
