// For the tests of received events: field values of each built-in type and
// an event made of named fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/UaEvent.h"
#include "uasdk/base/ByteString.h"
#include "uasdk/base/DateTime.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/Variant.h"

namespace QvDAS::test {

// One helper for each built-in type, so the call fixes the type the variant carries: UInt16(5) and
// UInt32(5) hold the same number but as different types.
inline Opc::Ua::CVariant Boolean(bool value) {
    Opc::Ua::CVariant v;
    v.SetBoolean(value);
    return v;
}
inline Opc::Ua::CVariant String(const std::wstring& value) {
    Opc::Ua::CVariant v;
    v.SetString(value);
    return v;
}
inline Opc::Ua::CVariant NodeId(const Opc::Ua::CNodeId& value) {
    Opc::Ua::CVariant v;
    v.SetNodeId(value);
    return v;
}
inline Opc::Ua::CVariant UInt16(uint16_t value) {
    Opc::Ua::CVariant v;
    v.SetUInt16(value);
    return v;
}
inline Opc::Ua::CVariant UInt32(uint32_t value) {
    Opc::Ua::CVariant v;
    v.SetUInt32(value);
    return v;
}
inline Opc::Ua::CVariant Text(const std::wstring& locale, const std::wstring& text) {
    Opc::Ua::CVariant v;
    v.SetLocalizedText(Opc::Ua::CLocalizedText(locale, text));
    return v;
}
inline Opc::Ua::CVariant DateTimeValue(int64_t ticksSince1970) {
    Opc::Ua::CVariant v;
    v.SetDateTime(Opc::Ua::DateTimeFromTicks(ticksSince1970));
    return v;
}
// The length comes from the string and not from a terminator, so zero bytes inside it are kept. A
// literal with a zero in it must be made into a string with its length given, or it ends at that
// zero.
inline Opc::Ua::CVariant Bytes(const std::string& bytes) {
    Opc::Ua::CByteString value;
    value.Set(bytes.size(), bytes.data());
    Opc::Ua::CVariant v;
    v.SetByteString(value);
    return v;
}

// One received event: the fields given by name, in the order given, and an
// index that knows exactly those names.
class ReceivedEvent {
public:
    using Fields = std::vector<std::pair<std::wstring, Opc::Ua::CVariant>>;

    ReceivedEvent(std::initializer_list<std::pair<std::wstring, Opc::Ua::CVariant>> fields,
                  const CEmulInfoModel::NamespaceTable& namespaces = {})
        : ReceivedEvent(Fields(fields), namespaces) {}
    explicit ReceivedEvent(const Fields& fields, const CEmulInfoModel::NamespaceTable& namespaces = {}) {
        std::vector<Opc::Ua::CVariant> values;
        // A field's index is its position in the values. A name given twice keeps both values, but
        // the index finds the last: A, B, A gives three values with B at 1 and A at 2.
        for (const auto& [name, value] : fields) {
            m_index[name] = static_cast<uint32_t>(values.size());
            values.push_back(value);
        }
        m_values = CUaEvent::FieldValues(values);
        m_namespaces = namespaces;
        // Made last, from the members and not from the arguments, as the event goes on referring
        // to what it is given here.
        m_event = std::make_shared<CUaEvent>(m_values, m_index, m_namespaces);
    }
    // The event refers to the members: a copy would refer to the original's.
    ReceivedEvent(const ReceivedEvent&) = delete;
    ReceivedEvent& operator=(const ReceivedEvent&) = delete;
    CUaEvent& operator*() const { return *m_event; }
    CUaEvent* operator->() const { return m_event.get(); }
    // A copy of this pointer keeps the event alive but not the members it refers to, so it must
    // not be used after this object is gone.
    const std::shared_ptr<CUaEvent>& Ptr() const { return m_event; }
    SelectClauseIndex& Index() { return m_index; }
    const CUaEvent::FieldValues& Values() const { return m_values; }

private:
    CUaEvent::FieldValues m_values;
    SelectClauseIndex m_index;
    CEmulInfoModel::NamespaceTable m_namespaces;
    // Declared after the members the event refers to, and so released before them.
    std::shared_ptr<CUaEvent> m_event;
};

}  // namespace QvDAS::test
