// tesrap-fftmeasure: measures one FFT plan for the program in a process of
// its own (see setFftMeasuringProgram), so that the program's planner is
// free for the plans its commands need meanwhile.
#include "image/fft2dplan.h"

int main(int argc, char **argv)
{
    return runFftMeasuringProgram(argc, argv);
}
