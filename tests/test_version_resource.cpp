// SPDX-License-Identifier: GPL-3.0-or-later
// The program's Windows resources, compiled into this test: the version
// record Explorer shows and the icon in every size the shell asks for.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Reads the resources linked into the running test executable and compares them with fixed
// expectations. The version tests copy the record from the executable's file into a buffer and
// query it for pointers, which hold only while that buffer lives. A missing record gives an empty
// buffer, so each version test asserts on that before it queries. The icon and manifest tests need
// no copy of the file: they find, load and lock resources in the module already in memory.
std::vector<char> own_version_info()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    EXPECT_GT(length, 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    EXPECT_GT(size, 0u) << "no version record";
    std::vector<char> info(size);
    if (size > 0) {
        EXPECT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    }
    return info;
}

// The key's block is language 0409, US English, with code page 04E4, which is 1252 in hexadecimal.
// An absent name gives "<missing>", so a test that expects an empty text can tell it from an entry
// that is present but empty.
std::string string_value(std::vector<char>& info, const std::string& name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::string key = "\\StringFileInfo\\040904E4\\" + name;
    if (!VerQueryValueA(info.data(), key.c_str(), &value, &length))
        return "<missing>";
    return length == 0 ? std::string() : std::string(static_cast<const char*>(value));
}

TEST(VersionResource, NumbersOfFileAndProduct)
{
    std::vector<char> info = own_version_info();
    ASSERT_FALSE(info.empty());
    void* value = nullptr;
    UINT length = 0;
    // The lone backslash asks for the root block, the fixed binary part of the record; its length
    // is checked before the cast relies on it.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, the higher in front: 0x00020001 is 2.1 and the next,
    // 0x00010007, is 1.7, together 2.1.1.7.
    EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, (1u << 16) | 7u);
    EXPECT_EQ(fixed->dwProductVersionMS, 1u << 16);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionResource, TextsAreTheVersionsAndOtherwiseEmpty)
{
    std::vector<char> info = own_version_info();
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(string_value(info, "FileVersion"), "2.1.1.7");
    EXPECT_EQ(string_value(info, "ProductVersion"), "1.0.0.0");
    for (const char* name : {"Comments", "CompanyName", "FileDescription", "InternalName", "LegalCopyright",
                             "LegalTrademarks", "OriginalFilename", "ProductName"})
        EXPECT_EQ(string_value(info, name), "") << name;
}

#pragma pack(push, 2)
// Packed to two bytes to match the resource, where an entry takes 14 bytes. Default alignment
// would pad it to 16 and move the first entry from offset 6 to 8, so the fields would be read from
// the wrong places.
struct IconDirEntry {
    BYTE width;  // 0 stands for 256
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
struct IconDir {
    WORD reserved;
    WORD type;
    WORD count;
    // Declared with one element, but count tells how many follow in the resource.
    IconDirEntry entries[1];
};
#pragma pack(pop)

TEST(IconResource, EverySizeFrom16To128WithAlpha)
{
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(self, "IDI_ICON1", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(found, nullptr);
    const auto* dir = static_cast<const IconDir*>(LockResource(LoadResource(self, found)));
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(dir->type, 1);
    std::set<int> sizes;
    for (WORD i = 0; i < dir->count; ++i) {
        const IconDirEntry& e = dir->entries[i];
        EXPECT_EQ(e.width, e.height);
        EXPECT_EQ(e.bit_count, 32) << "size " << int(e.width);
        // The group holds only the directory; each image is a resource of its own, found by the
        // entry's id.
        EXPECT_NE(FindResourceA(self, MAKEINTRESOURCEA(e.id), MAKEINTRESOURCEA(3)), nullptr);  // RT_ICON
        // A 256-pixel image would go in as 0 and fail the comparison below; a repeated size is
        // folded into one.
        sizes.insert(e.width);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128}));
}

// The manifest the loader reads at start: paths past 260 characters, and no
// elevation.
TEST(ManifestResource, LongPathAwareAndRunAsInvoker)
{
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(self, found)));
    ASSERT_NE(bytes, nullptr);
    // The resource is not promised a closing NUL, so its length comes from SizeofResource.
    const std::string manifest(bytes, SizeofResource(self, found));
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
    // The ws2 prefix in the element above has meaning only when bound to this namespace.
    EXPECT_NE(manifest.find("xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\""),
              std::string::npos);
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

}  // namespace
