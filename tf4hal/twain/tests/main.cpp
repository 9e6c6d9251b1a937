// The test program: one machine root for all tests.
#include "source_fixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tf4hal::testing::RootEnvironment);
    return RUN_ALL_TESTS();
}
