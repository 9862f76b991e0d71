// Test entry for the scientific library: numbers in files never follow the
// user's locale, so the tests run in the C number locale like the program.
#include "support/main/sanitizeroptions.h"

#include "image/fft2dplan.h"

#include <gtest/gtest.h>
#include <clocale>

int main(int argc, char **argv)
{
    std::setlocale(LC_NUMERIC, "C");
    setFftMeasuringProgram(TESRAP_FFTMEASURE_PROGRAM);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
