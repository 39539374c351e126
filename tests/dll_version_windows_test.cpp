// tabstore.dll's version resource, and the programs', read as Windows reads them: the numbers
// and the strings carry the project's version, product and maker.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h:
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The DLL's whole version resource; empty when it has none.
std::vector<char> versionResource(const wchar_t* path) {
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
  std::vector<char> data(size);
  // An empty vector means either "no resource" or "read failed", so callers only need to check
  // empty().
  if (size == 0 || !::GetFileVersionInfoW(path, 0, size, data.data())) data.clear();
  return data;
}

// One string of the US English, UTF-16 table, as UTF-8; "(none)" when it is missing.
std::string versionString(std::vector<char>& data, const std::wstring& name) {
  // The key names the string table for language 0409 and code page 04B0 (US English, UTF-16). A
  // resource built under any other pair yields "(none)" for every name.
  const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
  void* value = nullptr;
  UINT length = 0;
  // length counts wide characters and may include the terminating null. A zero length is treated
  // the same as a missing entry.
  if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return "(none)";
  const auto* wide = static_cast<const wchar_t*>(value);
  // wcsnlen stops at the first null within length, so a counted terminator is not carried into the
  // UTF-8 result.
  const int wideLength = static_cast<int>(::wcsnlen(wide, length));
  // This first call, with a null buffer, only measures the UTF-8 size. The second call fills a
  // string of exactly that size.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, text.data(), n, nullptr, nullptr);
  return text;
}

// Joins two 32-bit halves into one number: high 0x00010002 and low 0x00030000 give
// 0x0001000200030000.
std::uint64_t packed(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

TEST(DllVersion, NumbersAreTheProjectVersion) {
  std::vector<char> data = versionResource(TABSTORE_DLL);
  ASSERT_FALSE(data.empty()) << "tabstore.dll has no version resource";
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // 0xFEEF04BD is the signature every VS_FIXEDFILEINFO block carries, so a mismatch means the
  // block is not a fixed-info block.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Major, minor and patch take 16 bits each, and the fourth field must be 0. Version 1.2.3 gives
  // 0x0001000200030000, the same layout packed builds from the MS and LS words.
  const std::uint64_t expected = (std::uint64_t{TABSTORE_VERSION_MAJOR} << 48) |
                                 (std::uint64_t{TABSTORE_VERSION_MINOR} << 32) |
                                 (std::uint64_t{TABSTORE_VERSION_PATCH} << 16);
  EXPECT_EQ(packed(fixed->dwFileVersionMS, fixed->dwFileVersionLS), expected);
  EXPECT_EQ(packed(fixed->dwProductVersionMS, fixed->dwProductVersionLS), expected);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // Only flags the mask marks as valid count, and any of them being set fails the test.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
}

TEST(DllVersion, StringsNameTheVersionProductAndMaker) {
  std::vector<char> data = versionResource(TABSTORE_DLL);
  ASSERT_FALSE(data.empty()) << "tabstore.dll has no version resource";
  const struct {
    const wchar_t* name;
    std::string expected;
  } cases[] = {
      {L"FileVersion", TABSTORE_PROJECT_VERSION}, {L"ProductVersion", TABSTORE_PROJECT_VERSION},
      {L"ProductName", TABSTORE_PRODUCT},         {L"CompanyName", TABSTORE_VENDOR},
      {L"OriginalFilename", "tabstore.dll"},      {L"InternalName", "tabstore"},
  };
  for (const auto& c : cases) {
    const std::wstring name = c.name;
    // The wide name is narrowed one character at a time only for the failure message, which suits
    // these ASCII names.
    EXPECT_EQ(versionString(data, name), c.expected) << std::string(name.begin(), name.end());
  }
  EXPECT_NE(versionString(data, L"FileDescription"), "(none)");
  EXPECT_NE(versionString(data, L"LegalCopyright").find(TABSTORE_VENDOR), std::string::npos);
}

// Each program says what it is in the same words as the library.
TEST(ProgramVersion, EachProgramCarriesTheProjectVersionAsAnApplication) {
  const struct {
    const wchar_t* path;
    const char* name;
  } programs[] = {{TABSTORE_EXE, "tabstore.exe"}, {TABSTORE_ADMIN_EXE, "tabstore-admin.exe"}};
  for (const auto& program : programs) {
    std::vector<char> data = versionResource(program.path);
    ASSERT_FALSE(data.empty()) << program.name << " has no version resource";
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", &value, &length));
    // Programs must be typed VFT_APP, where the library is checked for VFT_DLL.
    EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileType,
              static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(versionString(data, L"FileVersion"), TABSTORE_PROJECT_VERSION) << program.name;
    EXPECT_EQ(versionString(data, L"ProductName"), TABSTORE_PRODUCT) << program.name;
    // OriginalFilename must match each executable's own file name.
    EXPECT_EQ(versionString(data, L"OriginalFilename"), program.name);
  }
}

}  // namespace
