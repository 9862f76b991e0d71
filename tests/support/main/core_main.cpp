// Test entry for the scientific library: numbers in files never follow the
// user's locale, so the tests run in the C number locale like the program.
#include "support/main/sanitizeroptions.h"

#include <gtest/gtest.h>
#include <clocale>

int main(int argc, char **argv)
{
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
