// CDiagnosticInfo: the diagnostic record of a service result, with a chain
// of inner records owned from the outermost down. The string fields are
// indexes into the string table of the response that carries the record,
// -1 when absent.
//
// Chains arrive from servers and may be arbitrarily long: copying,
// comparing and destroying walk them in loops, never recursively.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/base/StatusCode.h"

namespace Opc::Ua {

class CDiagnosticInfo {
public:
    int32_t SymbolicId = -1;
    int32_t NamespaceUri = -1;
    int32_t LocalizedText = -1;
    int32_t Locale = -1;
    std::wstring AdditionalInfo;
    CStatusCode InnerStatusCode;
    std::unique_ptr<CDiagnosticInfo> InnerDiagnosticInfo;

    CDiagnosticInfo() = default;
    // Deep: the copy never shares inner records.
    CDiagnosticInfo(const CDiagnosticInfo& other);
    // Takes the text and the chain; the source is left in the default state.
    CDiagnosticInfo(CDiagnosticInfo&& other) noexcept;
    CDiagnosticInfo& operator=(const CDiagnosticInfo& other);
    ~CDiagnosticInfo();

    void Clear();
    // True exactly in the default state.
    bool IsEmpty() const;

    // SymbolicId (unsigned), NamespaceUri, Locale, LocalizedText (in that
    // order), AdditionalInfo (UTF-16 order), InnerStatusCode, then the inner
    // records (a record with an inner one after one without).
    int32_t Compare(const CDiagnosticInfo& other) const;
    bool operator<(const CDiagnosticInfo& other) const { return Compare(other) < 0; }

private:
    void CopyFieldsFrom(const CDiagnosticInfo& other);
    // Deletes an owned chain one record at a time.
    static void ReleaseChain(std::unique_ptr<CDiagnosticInfo> chain) noexcept;
    static std::unique_ptr<CDiagnosticInfo> CopyChain(const CDiagnosticInfo* chain);
};

}  // namespace Opc::Ua
