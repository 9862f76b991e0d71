/*
 * Sets the numeric locale and the FFT measuring program before any benchmark runs, then exits with
 * 1 if an argument is not recognised.
 */
#include "image/fft2dplan.h"

#include <benchmark/benchmark.h>
#include <clocale>

int main(int argc, char **argv)
{
    std::setlocale(LC_NUMERIC, "C");
    // Plans are measured as the program measures them.
    setFftMeasuringProgram(TESRAP_FFTMEASURE_PROGRAM);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
