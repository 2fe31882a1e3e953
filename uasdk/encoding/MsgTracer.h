// CMsgTracer: writes a readable dump of a service message into the trace
// when the message's service bit is on in the trace service's message mask.
// It is an IEncoder that prints one indented line per field instead of
// encoding; the constructor does the whole dump. Nothing escapes it: a
// failure while dumping drops the dump.
//
// The indentation grows as deep as the message nests.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "uasdk/encoding/IEncoder.h"

namespace Opc::Ua {

// Encodeable type id of a request or response -> its service's bit of the
// message mask (ServiceFault: bit 63). Built on first use, never changed.
const std::map<uint32_t, uint64_t>& ServiceTraceMaskTable();

class CMsgTracer : public IEncoder {
public:
    // With full false only "{ <type name> }" is traced.
    CMsgTracer(const IEncodeable* message, bool full);
    ~CMsgTracer() = default;
    CMsgTracer(const CMsgTracer&) = delete;
    CMsgTracer& operator=(const CMsgTracer&) = delete;

    PEXOL_IENCODER_FUNCTIONS(, override)

private:
    void Raise() { m_indent.append(4, ' '); }
    void Lower() { m_indent.resize(m_indent.size() >= 4 ? m_indent.size() - 4 : 0); }
    template <class T>
    void Field(const char* fieldName, const T& value);
    void ExtensionObjectField(const char* fieldName, const CExtensionObject& value);
    void VariantField(const char* fieldName, const CVariant& value);
    template <class T, class F>
    void ListArray(const BuiltInArray<T>* array, const char* fieldName, F element);
    template <class T>
    void NumberArray(const BuiltInArray<T>* array, const char* fieldName);

    std::ostringstream m_text;
    std::string m_indent;
    bool m_serviceResultSeen = false;
    uint32_t m_serviceResult = 0;
};

}  // namespace Opc::Ua
