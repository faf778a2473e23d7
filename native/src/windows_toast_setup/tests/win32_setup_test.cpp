// The toast identity for real, against the Windows API (run under Wine in the Windows lane).
#include <windows.h>

#include <propsys.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <optional>

#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

namespace kavro::windows_toast_setup {
namespace {

namespace fs = std::filesystem;

constexpr CLSID kClsidShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr PROPERTYKEY kAppUserModelIdKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// Wine's ntdll exports wine_get_version and the Windows one does not, so looking up the export
// tells them apart.
bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Yields nullopt when the value is missing, is not a REG_SZ, or does not fit the buffer.
// RegGetValueW guarantees the terminating null that the wstring constructor relies on.
std::optional<std::wstring> registry_string(const std::wstring& subkey, const wchar_t* name) {
  wchar_t buf[1024];
  // Counted in bytes, not characters: 1024 two-byte wchar_t give 2048.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

// app_id may own a heap string and the struct has no destructor. Copies share that pointer, so
// whoever receives the result calls PropVariantClear on exactly one of them.
struct LoadedShortcut {
  std::wstring path;
  std::wstring working_dir;
  std::wstring arguments;
  PROPVARIANT app_id;
};

// Reads a saved shortcut back through the shell's own link object.
std::optional<LoadedShortcut> load_shortcut(const fs::path& file) {
  // Needs COM initialised on the calling thread, which the ToastIdentity fixture does in SetUp.
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  IPersistFile* persist = nullptr;
  std::optional<LoadedShortcut> out;
  // If the first query fails, Load is skipped and persist stays null, hence the check before its
  // Release. A file that is not a valid link leaves out empty.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    LoadedShortcut s;
    wchar_t buf[MAX_PATH * 2] = {};
    link->GetPath(buf, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    s.path = buf;
    // Cleared before each reuse, so a getter that writes nothing yields an empty string instead of
    // the previous field.
    buf[0] = 0;
    link->GetWorkingDirectory(buf, MAX_PATH * 2);
    s.working_dir = buf;
    buf[0] = 0;
    link->GetArguments(buf, MAX_PATH * 2);
    s.arguments = buf;
    // Starts as VT_EMPTY, so app_id can be inspected and cleared even if the property store is
    // unavailable.
    PropVariantInit(&s.app_id);
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
      store->GetValue(kAppUserModelIdKey, &s.app_id);
      store->Release();
    }
    // A shallow copy: ownership of the app_id string passes to out, so s must not be cleared here.
    out = s;
  }
  if (persist) persist->Release();
  link->Release();
  return out;
}

// Gives each test its own id, registry subkey and APPDATA folder, so registration writes there and
// not into the user's real Start menu. Log output goes to an in-memory sink the tests can read.
class ToastIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    id_ = "net.kavro.test." + std::to_string(GetCurrentProcessId()) + "." +
          std::to_string(GetTickCount64());
    appdata_ = fs::path(tmp) / to_wide(id_);
    fs::create_directories(appdata_);
    SetEnvironmentVariableW(L"APPDATA", appdata_.c_str());
    exe_ = *current_exe_path();
    subkey_ = L"Software\\Classes\\AppUserModelId\\" + to_wide(id_);

    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    // Level and message only: without a timestamp, a test can compare the whole line.
    sink_->set_pattern("%l %v");
    // register_logger throws if the name is already taken, so any existing logger must go first.
    spdlog::drop(kLogTarget);
    spdlog::register_logger(std::make_shared<spdlog::logger>(kLogTarget, sink_));
  }
  void TearDown() override {
    spdlog::drop(kLogTarget);
    // TearDown also runs after a fatal assertion, so a failed test does not leave its key behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ec;
    fs::remove_all(appdata_, ec);
  }
  fs::path programs() const { return appdata_ / L"Microsoft\\Windows\\Start Menu\\Programs"; }
  // Registration stores normalised paths, so the expected text goes through the same function
  // before comparison.
  std::string exe_text() const { return normalize_windows_path(*to_utf8(exe_.native())); }

  std::string id_;
  fs::path appdata_;
  fs::path exe_;
  std::wstring subkey_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(ToastIdentity, WritesTheRegistryEntryAndAShortcutCarryingTheId) {
  // SetUp creates appdata_ but nothing below it, so a later Programs folder can come from
  // registration alone.
  ASSERT_FALSE(fs::exists(programs())) << "the Programs folder is made by the registration";
  auto r = register_app_user_model(id_, "KAVRO", exe_, "C:/kavro/native/icons/icon.ico");
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(registry_string(subkey_, L"DisplayName"), L"KAVRO");
  EXPECT_EQ(registry_string(subkey_, L"IconUri"), L"C:\\kavro\\native\\icons\\icon.ico");

  const fs::path lnk = programs() / L"KAVRO.lnk";
  auto shortcut = load_shortcut(lnk);
  ASSERT_TRUE(shortcut.has_value());
  EXPECT_EQ(*to_utf8(shortcut->path), exe_text());
  EXPECT_EQ(*to_utf8(shortcut->working_dir),
            normalize_windows_path(*to_utf8(exe_.parent_path().native())));
  EXPECT_EQ(shortcut->arguments, L"");
  if (running_under_wine()) {
    // Wine accepts the property but does not keep it in the saved link.
    EXPECT_EQ(shortcut->app_id.vt, VT_EMPTY);
  } else {
    ASSERT_EQ(shortcut->app_id.vt, VT_LPWSTR);
    EXPECT_EQ(*to_utf8(shortcut->app_id.pwszVal), id_);
  }
  PropVariantClear(&shortcut->app_id);

  auto lines = sink_->last_formatted();
  ASSERT_FALSE(lines.empty());
  // The sink's formatter ends each line with an end-of-line sequence. For "info x\r\n" the last
  // other character is at index 5, so substr keeps 6 characters.
  EXPECT_EQ(lines.back().substr(0, lines.back().find_last_not_of("\r\n") + 1),
            "info [notify] shortcut registered: " + *to_utf8(lnk.native()));
}

TEST_F(ToastIdentity, OverwritesAnOldShortcutAndDropsTheVerbatimPrefix) {
  // The text file sits at the very path registration saves to and cannot load as a link, so
  // load_shortcut succeeds only if it was replaced.
  fs::create_directories(programs());
  { std::ofstream(programs() / L"KAVRO.lnk") << "not a shortcut"; }
  const fs::path verbatim = L"\\\\?\\" + exe_.native();
  auto r = register_app_user_model(id_, "KAVRO", verbatim, "C:/icon.ico");
  ASSERT_TRUE(r.ok()) << r.error();
  auto shortcut = load_shortcut(programs() / L"KAVRO.lnk");
  ASSERT_TRUE(shortcut.has_value());
  EXPECT_EQ(*to_utf8(shortcut->path), exe_text());
  PropVariantClear(&shortcut->app_id);
}

TEST_F(ToastIdentity, ADisplayNameWithABackslashNamesSubfolders) {
  auto r = register_app_user_model(id_, "KAVRO\\Beta", exe_, "C:/icon.ico");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_regular_file(programs() / L"KAVRO" / L"Beta.lnk"));
  EXPECT_EQ(registry_string(subkey_, L"DisplayName"), L"KAVRO\\Beta");
}

// Walks the failures in the order registration reaches them: registry values first, then the
// APPDATA lookup, the Programs folder, and the executable check. Each case shows that earlier
// writes stay in place.
TEST_F(ToastIdentity, FailingStepsKeepWhatWasWrittenBefore) {
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  auto r = register_app_user_model(id_, "KAVRO", exe_, "C:/icon.ico");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "APPDATA missing: environment variable not found");
  EXPECT_EQ(registry_string(subkey_, L"DisplayName"), L"KAVRO");
  EXPECT_FALSE(fs::exists(programs()));

  SetEnvironmentVariableW(L"APPDATA", appdata_.c_str());
  r = register_app_user_model(id_, "KAVRO", L"C:\\nowhere\\kavro.exe", "C:/icon.ico");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "exe not found: C:\\nowhere\\kavro.exe");
  EXPECT_TRUE(fs::is_directory(programs())) << "the folder is made before the exe is checked";
  EXPECT_FALSE(fs::exists(programs() / L"KAVRO.lnk"));

  // This path exists, so a mere existence check would accept it; a regular file is required.
  r = register_app_user_model(id_, "KAVRO", exe_.parent_path(), "C:/icon.ico");
  ASSERT_FALSE(r.ok()) << "a folder is not an executable";

  // 0xD800 is a high surrogate with no low one after it, so this UTF-16 text has no UTF-8 form.
  const std::wstring lone_surrogate(1, wchar_t(0xD800));
  r = register_app_user_model(id_, "KAVRO", exe_, fs::path(L"C:\\" + lone_surrogate));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "icon path is not valid UTF-8");
}

TEST(ToastIdentityProcess, SetsTheExplicitIdAndKnowsItsExecutable) {
  auto r = set_process_app_user_model_id("net.kavro.test");
  EXPECT_TRUE(r.ok()) << r.error();
  auto exe = current_exe_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

// The empty string must still produce VT_LPWSTR with a non-null pointer, because the wstring built
// from pwszVal needs one. PropVariantClear frees that string with the COM task allocator, so it
// must be allocated there.
TEST(ToastIdentityProcess, MakesAnOwnedLpwstrValue) {
  for (std::wstring text : {std::wstring(L"net.kavro.app"), std::wstring()}) {
    auto value = lpwstr_propvariant(text);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->vt, VT_LPWSTR);
    EXPECT_EQ(std::wstring(value->pwszVal), text);
    EXPECT_EQ(PropVariantClear(&*value), S_OK);
  }
}

// ERROR_ACCESS_DENIED is 5, which HRESULT_FROM_WIN32 turns into 0x80070005. The system message
// varies with the language, so the test only requires text beyond the 13-character code suffix.
TEST(ToastIdentityProcess, WindowsErrorsCarryMessageAndCode) {
  std::string text = windows_error_text(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_NE(text.find("(0x80070005)"), std::string::npos) << text;
  EXPECT_GT(text.size(), std::string(" (0x80070005)").size()) << text;
}

}  // namespace
}  // namespace kavro::windows_toast_setup
