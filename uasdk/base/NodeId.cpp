#include "uasdk/base/NodeId.h"

#include <type_traits>

#include "platform/winapi/Text.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

constexpr size_t kNumeric = 0;
constexpr size_t kString = 1;
constexpr size_t kGuid = 2;
constexpr size_t kOpaque = 3;
constexpr size_t kNull = 4;

}  // namespace

CNodeId::CNodeId(uint16_t namespaceIndex, uint32_t number) : m_identifier(number), m_namespaceIndex(namespaceIndex) {}

CNodeId::CNodeId(const CNodeId& other) { Assign(other); }

CNodeId::CNodeId(CNodeId&& other) noexcept
    : m_identifier(std::move(other.m_identifier)), m_namespaceIndex(other.m_namespaceIndex) {
    other.m_identifier = std::monostate{};
    other.m_namespaceIndex = 0;
}

CNodeId& CNodeId::operator=(const CNodeId& other) {
    if (this != &other)
        Assign(other);
    return *this;
}

CNodeId& CNodeId::operator=(CNodeId&& other) noexcept {
    if (this != &other) {
        m_identifier = std::move(other.m_identifier);
        m_namespaceIndex = other.m_namespaceIndex;
        other.m_identifier = std::monostate{};
        other.m_namespaceIndex = 0;
    }
    return *this;
}

CNodeId::~CNodeId() = default;

// Copies through the setters with the source's namespace in place first,
// so that a copy obeys their rules: a numeric 0, a null GUID or empty
// opaque bytes clear only in namespace 0, where they are the null node id;
// in another namespace they are a node a server may serve, and the copy
// keeps them with their namespace. A null result always gets namespace 0.
void CNodeId::Assign(const CNodeId& other) {
    m_namespaceIndex = other.m_namespaceIndex;
    switch (other.m_identifier.index()) {
        case kNumeric:
            SetNumeric(std::get<kNumeric>(other.m_identifier));
            break;
        case kString:
            SetString(*std::get<kString>(other.m_identifier));
            break;
        case kGuid:
            SetGuid(*std::get<kGuid>(other.m_identifier));
            break;
        case kOpaque:
            SetOpaque(*std::get<kOpaque>(other.m_identifier));
            break;
        default:
            Clear();
            break;
    }
    m_namespaceIndex = other.m_namespaceIndex;
    if (IsNull())
        m_namespaceIndex = 0;
}

uint16_t CNodeId::GetIdentifierType() const {
    const size_t index = m_identifier.index();
    return index == kNull ? uint16_t{IdentifierNull} : static_cast<uint16_t>(index);
}

// The null node id is namespace 0's alone: only there do a numeric 0, a
// null GUID and empty opaque bytes clear. Elsewhere they name a node.
bool CNodeId::ClearsAsNull(bool emptyIdentifier) {
    if (!emptyIdentifier || m_namespaceIndex != 0)
        return false;
    Clear();
    return true;
}

void CNodeId::SetNumeric(uint32_t number) {
    if (!ClearsAsNull(number == 0))
        m_identifier = number;
}

// A held identifier of the same type is replaced in place; otherwise a new
// heap copy takes the place of the old identifier, namespace untouched.
template <size_t Index, class T>
void CNodeId::Store(T&& value) {
    using Held = std::remove_cvref_t<T>;
    if (auto* held = std::get_if<Index>(&m_identifier)) {
        **held = std::forward<T>(value);
        return;
    }
    m_identifier = std::make_unique<Held>(std::forward<T>(value));
}

void CNodeId::SetString(const std::wstring& text) { Store<kString>(text); }

void CNodeId::SetString(std::wstring&& text) { Store<kString>(std::move(text)); }

void CNodeId::SetGuid(const CGuid& guid) {
    if (!ClearsAsNull(guid.IsNull()))
        Store<kGuid>(guid);
}

void CNodeId::SetOpaque(const CByteString& bytes) {
    if (!ClearsAsNull(bytes.empty()))
        Store<kOpaque>(bytes);
}

void CNodeId::AttachOpaque(uint8_t*& data, int32_t& length) {
    if (!std::holds_alternative<std::unique_ptr<CByteString>>(m_identifier)) {
        if (!IsNull())
            ThrowInvalidType();
        // No clearing: the namespace index stays as it is.
        m_identifier = std::make_unique<CByteString>();
    }
    std::get<kOpaque>(m_identifier)->AttachStackBuffer(data, length);
}

uint32_t CNodeId::GetNumeric() const {
    if (const auto* held = std::get_if<kNumeric>(&m_identifier))
        return *held;
    ThrowInvalidType();
}

const std::wstring& CNodeId::GetString() const {
    if (const auto* held = std::get_if<kString>(&m_identifier))
        return **held;
    ThrowInvalidType();
}

const CGuid& CNodeId::GetGuid() const {
    if (const auto* held = std::get_if<kGuid>(&m_identifier))
        return **held;
    ThrowInvalidType();
}

const CByteString& CNodeId::GetOpaque() const {
    if (const auto* held = std::get_if<kOpaque>(&m_identifier))
        return **held;
    ThrowInvalidType();
}

void CNodeId::Clear() {
    m_identifier = std::monostate{};
    m_namespaceIndex = 0xFFFF;
}

// The OPC UA null node id: namespace 0 with the empty identifier of its
// kind. A numeric 0 in another namespace is a node like any other.
bool CNodeId::IsNull() const {
    switch (m_identifier.index()) {
        case kNumeric:
            return m_namespaceIndex == 0 && std::get<kNumeric>(m_identifier) == 0;
        case kString:
            return m_namespaceIndex == 0 && std::get<kString>(m_identifier)->empty();
        case kGuid:
            return m_namespaceIndex == 0 && std::get<kGuid>(m_identifier)->IsNull();
        case kOpaque:
            return m_namespaceIndex == 0 && std::get<kOpaque>(m_identifier)->empty();
        default:
            return true;
    }
}

int CNodeId::Compare(const CNodeId& other) const {
    const int types = static_cast<int>(GetIdentifierType()) - static_cast<int>(other.GetIdentifierType());
    if (types != 0)
        return types;
    const int namespaces = static_cast<int>(m_namespaceIndex) - static_cast<int>(other.m_namespaceIndex);
    if (namespaces != 0)
        return namespaces;
    switch (m_identifier.index()) {
        case kNumeric: {
            const uint32_t a = std::get<kNumeric>(m_identifier);
            const uint32_t b = std::get<kNumeric>(other.m_identifier);
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        case kString:
            return winapi::Utf16Compare(*std::get<kString>(m_identifier), *std::get<kString>(other.m_identifier));
        case kGuid:
            return std::get<kGuid>(m_identifier)->Compare(*std::get<kGuid>(other.m_identifier));
        case kOpaque:
            return std::get<kOpaque>(m_identifier)->Compare(*std::get<kOpaque>(other.m_identifier));
        default:
            return 0;
    }
}

}  // namespace Opc::Ua
