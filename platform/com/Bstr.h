#pragma once
// BSTR: a counted wide string. The byte length is stored in the four bytes
// in front of the first character, the characters end with a terminator
// that the length does not count; a null BSTR stands for the empty text.

#include "platform/com/ComTypes.h"

BSTR SysAllocString(const OLECHAR* psz);
// len characters from pch (zero-filled when pch is null).
BSTR SysAllocStringLen(const OLECHAR* pch, UINT len);
// len bytes from psz (zero-filled when psz is null); SysStringLen then
// counts whole characters only.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr by a copy of psz; FALSE (and *pbstr untouched) when out of memory.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
