/*
 * Loads the C library by name, looks up an export, calls it to show the pointer is the real
 * function, and checks that missing or null names, libraries and handles all give null.
 */
#include "scrivane/platform/dynlib.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace scrivane;

namespace {

TEST(DynamicLibrary, FindsExportsOfALoadedLibrary) {
    void* libc = platform::OpenLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr);
    using GetPid = pid_t (*)();
    // The symbol comes back as an untyped pointer and must be cast to the function's own type
    // before it can be called.
    const auto found = reinterpret_cast<GetPid>(platform::FindLibrarySymbol(libc, "getpid"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found(), getpid());
    EXPECT_EQ(platform::FindLibrarySymbol(libc, "scrivane_no_such_export"), nullptr);
    EXPECT_EQ(platform::FindLibrarySymbol(libc, nullptr), nullptr);
    platform::CloseLibrary(libc);
}

TEST(DynamicLibrary, ReportsWhatCannotBeLoaded) {
    EXPECT_EQ(platform::OpenLibrary("libscrivane-no-such-library.so.0"), nullptr);
    EXPECT_EQ(platform::OpenLibrary(""), nullptr);
    EXPECT_EQ(platform::OpenLibrary(nullptr), nullptr);
    EXPECT_EQ(platform::FindLibrarySymbol(nullptr, "getpid"), nullptr);
    // A null handle is passed here only to show that closing it is accepted.
    platform::CloseLibrary(nullptr);
}

}  // namespace
