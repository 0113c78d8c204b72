// Entry point of the Windows tier's test program. The tier links with
// -municode like the product, so the entry point is wmain.
#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
