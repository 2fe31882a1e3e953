/*
 * Answers a language identifier's three-letter abbreviation from a fixed table, searched from the
 * top for an exact match. The arguments are checked before the search, so a bad buffer is reported
 * even for a language the table lacks.
 */
#include "platform/winapi/Locale.h"

#include <cwchar>

#include "platform/winapi/Sync.h"

namespace {

struct LanguageAbbreviation {
    LCID locale;
    const wchar_t* abbreviation;
};

// The languages the host's language modules come in, and their neighbours.
constexpr LanguageAbbreviation kLanguages[] = {
    {1028, L"CHT"}, {1029, L"CSY"}, {1030, L"DAN"}, {1031, L"DEU"}, {1032, L"ELL"}, {1033, L"ENU"},
    {1034, L"ESP"}, {1035, L"FIN"}, {1036, L"FRA"}, {1038, L"HUN"}, {1040, L"ITA"}, {1041, L"JPN"},
    {1042, L"KOR"}, {1043, L"NLD"}, {1044, L"NOR"}, {1045, L"PLK"}, {1046, L"PTB"}, {1049, L"RUS"},
    {1053, L"SVE"}, {1055, L"TRK"}, {2052, L"CHS"}, {2057, L"ENG"}, {2070, L"PTG"}, {3082, L"ESN"},
};

}  // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
    if (type != LOCALE_SABBREVLANGNAME) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A null buffer passes only with size 0, the call that merely asks for the length.
    if (size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const LanguageAbbreviation& language : kLanguages) {
        if (language.locale != locale)
            continue;
        // The count includes the NUL: "DEU" needs 4, so size 3 fails with nothing written and size
        // 4 just fits.
        const int needed = static_cast<int>(std::wcslen(language.abbreviation)) + 1;
        if (size == 0)
            return needed;
        if (size < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::wmemcpy(buffer, language.abbreviation, static_cast<size_t>(needed));
        return needed;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}
