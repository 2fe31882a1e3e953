/*
 * Runs registration scripts through ATL::CRegObject and reads the registry back with KeyExists and
 * ReadText to see what they wrote or removed. One script is registered twice and then
 * unregistered, so each step relies on the keys the previous one left. Shorter scripts cover
 * per-user registration and syntax errors, which must leave no key behind.
 */
#include <gtest/gtest.h>

#include "RegistryProbe.h"
#include "platform/atl/Registrar.h"
#include "tests/support/TempRoot.h"

namespace {

// Covers string, dword, binary and multi-string values, a quoted key name and a doubled quote,
// which stands for one: 'it''s' is stored as it's.
const wchar_t* kScript =
    LR"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      val AppID = s '%APPID%'
      'Quoted Key' = s 'it''s'
    }
  }
  Pexol.Thing.1 = s 'Thing Class'
  {
    CLSID = s '{11111111-2222-3333-4444-555555555555}'
  }
}
HKLM
{
  NoRemove Software
  {
    Pexol
    {
      val Count = d '0x10'
      val Blob = b '00ff10'
      val List = m 'a\0b'
    }
  }
}
)";

// HKCR entries land in Software\Classes of a hive, which is why the HKCR part of the script is
// looked up here under HKEY_LOCAL_MACHINE.
const std::wstring kClass = L"Software\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}";

TEST(Registrar, ScriptRegistersAndUnregisters) {
    TempRoot root;
    ATL::CRegObject registrar;
    // The replacement holds an apostrophe, the script's own quote character. It must come through
    // whole and not end the string that %MODULE% stands in.
    registrar.AddReplacement(L"MODULE", L"\"/opt/o'brien/thing.so\"");
    registrar.AddReplacement(L"APPID", L"{AAAAAAAA-0000-0000-0000-000000000000}");
    ASSERT_EQ(registrar.ResourceRegisterSz(kScript), S_OK) << winapi::WideToUtf8(registrar.LastError());

    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClass), "Thing Class");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClass + L"\\InprocServer32"), "\"/opt/o'brien/thing.so\"");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClass + L"\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClass, "AppID"), "{AAAAAAAA-0000-0000-0000-000000000000}");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kClass + L"\\Quoted Key"), "it's");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Pexol", "Count"), "dword 16");
    // ReadText gives only the size of binary data: the six hex digits 00ff10 make 3 bytes.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Pexol", "Blob"), "binary 3");
    // The \0 in the script separates entries. The stored characters are a, NUL, b, NUL, NUL, and
    // ReadText shows each NUL as a bar.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Pexol", "List"), "a|b||");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Pexol.Thing.1"));

    // ForceRemove rewrites the class key whole: what was added below it goes.
    HKEY extra = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClass + L"\\Stale").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &extra, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(extra);
    ASSERT_EQ(registrar.ResourceRegisterSz(kScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClass + L"\\Stale"));

    // A key someone else added below a removable key keeps that key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Pexol\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &extra, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(extra);
    ASSERT_EQ(registrar.ResourceUnregisterSz(kScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClass));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Pexol.Thing.1"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID"));  // NoRemove
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Pexol\\Other"));
    // Pexol survives because of the subkey Other, but the values the script gave it are gone.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"Software\\Pexol", "Count"), "<none>");
}

TEST(Registrar, PerUserScriptsWriteTheUsersClasses) {
    TempRoot root;
    ATL::CRegObject registrar;
    registrar.SetPerUser(true);
    ASSERT_EQ(registrar.ResourceRegisterSz(L"HKCR { Pexol.Thing.1 = s 'x' }"), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Pexol.Thing.1"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Pexol.Thing.1"));
    // HKEY_CLASSES_ROOT shows the user's classes as well as the machine's, so the key is visible
    // there too.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Pexol.Thing.1"));
    EXPECT_EQ(registrar.ResourceRegisterSz(L"HKCR {}"), S_OK);
}

TEST(Registrar, BadScriptsChangeNothing) {
    TempRoot root;
    // In order: unknown root, unterminated string, unknown value type, a dword that is no number,
    // a placeholder without replacement, a missing brace, a value directly under the root, and a
    // brace too many.
    const wchar_t* bad[] = {
        L"HKXX { A }",
        L"HKCR { A = s 'unterminated }",
        L"HKCR { A = q 'x' }",
        L"HKCR { A { val V = d 'ten' } }",
        L"HKCR { A = s '%UNKNOWN%' }",
        L"HKCR { A { B }",
        L"HKCR { val V = s 'x' }",
        L"HKCR { A } }",
    };
    for (const wchar_t* script : bad) {
        // A new registrar for each script, so that LastError cannot hold the message of the one
        // before.
        ATL::CRegObject registrar;
        EXPECT_EQ(registrar.ResourceRegisterSz(script), DISP_E_EXCEPTION) << winapi::WideToUtf8(script);
        EXPECT_FALSE(registrar.LastError().empty());
        // In the last script the entry for A is complete before the stray brace; its absence shows
        // that nothing is written ahead of an error found later.
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"A")) << winapi::WideToUtf8(script);
    }
}

}  // namespace
