#pragma once
// The registrar: applies a registration script in the ATL script syntax to
// the registry, or removes what it wrote.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {GUID} = s 'Description'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Both'
//         }
//       }
//     }
//   }
//
// Roots HKCR HKCU HKLM HKU (and their long names); key modifiers NoRemove
// (kept on removal), ForceRemove (rewritten whole on registration, removed
// whole), Delete (removed on registration); values s (text), d (number,
// decimal or 0x), b (hex bytes), m (texts separated by \0). %NAME% is
// replaced from the replacement map ('%%' is a percent sign); a name with
// no replacement fails the script. Key names and texts may be quoted with
// '...' ('' is a quote).

#include <map>
#include <string>

#include "platform/com/ComTypes.h"

namespace ATL {

class CRegObject {
public:
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);
    HRESULT ClearReplacements();
    // Whether HKCR means the user's classes (else the machine's).
    void SetPerUser(bool perUser) noexcept { m_perUser = perUser; }
    // Parses the whole script first: a bad script changes nothing and gives
    // DISP_E_EXCEPTION; registry failures give their HRESULT.
    HRESULT ResourceRegisterSz(LPCOLESTR script);
    HRESULT ResourceUnregisterSz(LPCOLESTR script);
    // Why the last script failed, for the caller's trace.
    const std::wstring& LastError() const noexcept { return m_error; }

private:
    HRESULT Run(LPCOLESTR script, bool reg);

    std::map<std::wstring, std::wstring> m_replacements;
    bool m_perUser = false;
    std::wstring m_error;
};

}  // namespace ATL
