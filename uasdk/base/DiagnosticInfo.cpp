/*
 * Copies, compares, clears and destroys diagnostic records whose inner records form an owning
 * linked list. Copies build their list with CopyChain, and the destructor, Clear and assignment
 * hand the old one to ReleaseChain, so stack depth does not grow with the length of a chain. The
 * fields are listed by hand: a new one has to be added to both constructors, Clear, IsEmpty,
 * Compare and CopyFieldsFrom.
 */
#include "uasdk/base/DiagnosticInfo.h"

#include <utility>

#include "platform/winapi/Text.h"

namespace Opc::Ua {
namespace {

// The difference of two string indexes; indexes come from peers and span
// the whole 32-bit range, so a difference beyond it keeps only its sign.
int32_t IndexDifference(int32_t a, int32_t b) {
    // Widened to 64 bits first: 2147483647 against -1 differs by 2147483648, which does not fit
    // the result and becomes 1.
    const int64_t difference = int64_t{a} - int64_t{b};
    if (difference > INT32_MAX)
        return 1;
    if (difference < INT32_MIN)
        return -1;
    return static_cast<int32_t>(difference);
}

}  // namespace

CDiagnosticInfo::CDiagnosticInfo(const CDiagnosticInfo& other)
    : SymbolicId(other.SymbolicId),
      NamespaceUri(other.NamespaceUri),
      LocalizedText(other.LocalizedText),
      Locale(other.Locale),
      AdditionalInfo(other.AdditionalInfo),
      InnerStatusCode(other.InnerStatusCode),
      InnerDiagnosticInfo(CopyChain(other.InnerDiagnosticInfo.get())) {}

CDiagnosticInfo::CDiagnosticInfo(CDiagnosticInfo&& other) noexcept
    : SymbolicId(other.SymbolicId),
      NamespaceUri(other.NamespaceUri),
      LocalizedText(other.LocalizedText),
      Locale(other.Locale),
      AdditionalInfo(std::move(other.AdditionalInfo)),
      InnerStatusCode(other.InnerStatusCode),
      InnerDiagnosticInfo(std::move(other.InnerDiagnosticInfo)) {
    // The indexes and the status code were only copied, so the source still holds them until this
    // resets it.
    other.Clear();
}

CDiagnosticInfo& CDiagnosticInfo::operator=(const CDiagnosticInfo& other) {
    if (this == &other)
        return *this;
    // The source may be a record of this chain: copy it before the chain
    // is released.
    std::unique_ptr<CDiagnosticInfo> inner = CopyChain(other.InnerDiagnosticInfo.get());
    // Must come before the release below, which may delete the record that other refers to.
    CopyFieldsFrom(other);
    // The new chain is in place before the old one is deleted, and other is not read after this
    // point.
    ReleaseChain(std::exchange(InnerDiagnosticInfo, std::move(inner)));
    return *this;
}

// Left to the member's own destructor, each record would delete the next from inside its own
// destruction, nesting one level deeper per record.
CDiagnosticInfo::~CDiagnosticInfo() { ReleaseChain(std::move(InnerDiagnosticInfo)); }

void CDiagnosticInfo::Clear() {
    SymbolicId = -1;
    NamespaceUri = -1;
    LocalizedText = -1;
    Locale = -1;
    AdditionalInfo.clear();
    InnerStatusCode = CStatusCode();
    // Moving the pointer into the by-value parameter leaves the member null.
    ReleaseChain(std::move(InnerDiagnosticInfo));
}

bool CDiagnosticInfo::IsEmpty() const {
    return SymbolicId == -1 && NamespaceUri == -1 && LocalizedText == -1 && Locale == -1 && AdditionalInfo.empty() &&
           InnerStatusCode.GetCode() == 0 && !InnerDiagnosticInfo;
}

// Walks both chains in step and returns at the first difference. Callers may rely on the sign
// alone, since the size of the result varies with the field that decided.
int32_t CDiagnosticInfo::Compare(const CDiagnosticInfo& other) const {
    const CDiagnosticInfo* a = this;
    const CDiagnosticInfo* b = &other;
    // Once both sides are the same record, the rest of the chains is the same too, so comparing a
    // record with itself ends here.
    while (a != b) {
        // Unsigned, an absent id of -1 becomes 4294967295 and sorts after the other ids; the
        // remaining indexes are compared signed, where -1 sorts before 0.
        const auto symbolicA = static_cast<uint32_t>(a->SymbolicId);
        const auto symbolicB = static_cast<uint32_t>(b->SymbolicId);
        if (symbolicA != symbolicB)
            return symbolicA < symbolicB ? -1 : 1;
        if (a->NamespaceUri != b->NamespaceUri)
            return IndexDifference(a->NamespaceUri, b->NamespaceUri);
        if (a->Locale != b->Locale)
            return IndexDifference(a->Locale, b->Locale);
        if (a->LocalizedText != b->LocalizedText)
            return IndexDifference(a->LocalizedText, b->LocalizedText);
        if (const int texts = winapi::Utf16Compare(a->AdditionalInfo, b->AdditionalInfo); texts != 0)
            return texts;
        if (const int32_t codes = a->InnerStatusCode.Compare(b->InnerStatusCode); codes != 0)
            return codes;
        a = a->InnerDiagnosticInfo.get();
        b = b->InnerDiagnosticInfo.get();
        if (a == nullptr || b == nullptr)
            return a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    }
    return 0;
}

// Leaves InnerDiagnosticInfo alone; the callers deal with the chain themselves.
void CDiagnosticInfo::CopyFieldsFrom(const CDiagnosticInfo& other) {
    SymbolicId = other.SymbolicId;
    NamespaceUri = other.NamespaceUri;
    LocalizedText = other.LocalizedText;
    Locale = other.Locale;
    AdditionalInfo = other.AdditionalInfo;
    InnerStatusCode = other.InnerStatusCode;
}

void CDiagnosticInfo::ReleaseChain(std::unique_ptr<CDiagnosticInfo> chain) noexcept {
    // Unlink each record before it is deleted, so no destructor sees a chain.
    while (chain)
        chain = std::move(chain->InnerDiagnosticInfo);
}

// Returns null for a null chain. If an allocation throws, head still owns the records made so far
// and frees them.
std::unique_ptr<CDiagnosticInfo> CDiagnosticInfo::CopyChain(const CDiagnosticInfo* chain) {
    std::unique_ptr<CDiagnosticInfo> head;
    std::unique_ptr<CDiagnosticInfo>* tail = &head;
    for (; chain != nullptr; chain = chain->InnerDiagnosticInfo.get()) {
        *tail = std::make_unique<CDiagnosticInfo>();
        (*tail)->CopyFieldsFrom(*chain);
        // tail points at the empty link where the next copy belongs, which keeps the order without
        // a second walk.
        tail = &(*tail)->InnerDiagnosticInfo;
    }
    return head;
}

}  // namespace Opc::Ua
