/*
 * Allocates, measures and frees BSTRs from the COM task allocator. The allocating functions end in
 * AllocBytes, which builds one block of header, characters and terminator and returns a pointer to
 * the characters. Freeing and measuring step back from that pointer to the block, so they accept
 * only pointers made here, or null.
 */
#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/com/TaskMemory.h"

namespace {
// Eight bytes in front keep the characters aligned; the length takes the
// last four of them.
constexpr size_t kHeader = 8;

// With a two-byte OLECHAR, 5 bytes take 8 + 5 + 4 = 17; the stored length is 5 and SysStringLen
// gives 2. The limit keeps the total within a DWORD.
BSTR AllocBytes(const void* data, size_t bytes) {
    if (bytes > std::numeric_limits<DWORD>::max() - kHeader - 2 * sizeof(OLECHAR))
        return nullptr;
    // Room for a terminator after the bytes, plus a whole character for an odd count.
    const size_t total = kHeader + bytes + 2 * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(total));
    if (!block)
        return nullptr;
    const DWORD length = static_cast<DWORD>(bytes);
    std::memcpy(block + kHeader - sizeof(DWORD), &length, sizeof length);
    if (data)
        std::memcpy(block + kHeader, data, bytes);
    else
        std::memset(block + kHeader, 0, bytes);
    std::memset(block + kHeader + bytes, 0, 2 * sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(block + kHeader);
}

unsigned char* BlockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - kHeader; }
}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    return AllocBytes(psz, std::wcslen(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT len) {
    // Tested before the multiplication, which could otherwise wrap where size_t has 32 bits.
    if (len > std::numeric_limits<DWORD>::max() / sizeof(OLECHAR))
        return nullptr;
    return AllocBytes(pch, size_t{len} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr)
        return FALSE;
    // The source may lie inside the old string: copy before freeing.
    BSTR copy = SysAllocStringLen(psz, len);
    if (!copy)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = copy;
    return TRUE;
}

// A null psz gives an allocated string of length 0, whereas SysAllocString returns null for it.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr)
        return FALSE;
    const size_t len = psz ? std::wcslen(psz) : 0;
    if (len > std::numeric_limits<UINT>::max())
        return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(len));
}

void SysFreeString(BSTR bstrString) {
    if (bstrString)
        CoTaskMemFree(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    DWORD length;
    std::memcpy(&length, BlockOf(bstr) + kHeader - sizeof(DWORD), sizeof length);
    return length;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
