// The application object of the benchmarks that build windows.
#ifndef TESRAP_BENCH_BENCHAPP_H
#define TESRAP_BENCH_BENCHAPP_H

// Creates the one Application of the run on first use, its settings store in
// a temporary folder (the openers write the recent-series list).
void ensureApplication();

#endif
