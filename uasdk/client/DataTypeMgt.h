// The built-in type a server's data type is encoded with, found by walking
// up the server's HasSubtype hierarchy to a type every client knows.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/SharedObject.h"
#include "uasdk/base/NodeId.h"

namespace Opc::Ua::Sdk::Client {

class ISession;

class IDataTypeMgt {
public:
    // The known type the given data type derives from (the type itself
    // when it is known). CInvalidTypeException "Invalid type" when the
    // walk finds no supertype; BadInvalidState without an activated
    // session; the status of a failed Browse.
    virtual CNodeId GetBuiltInType(const CNodeId& dataType) = 0;
    // The built-in types (i=1 to i=25) and Enumeration (i=29).
    virtual bool IsKnownDataType(const CNodeId& dataType) = 0;
    virtual ~IDataTypeMgt() = default;
};

class CDataTypeMgtImpl : public IDataTypeMgt, public utils::tshared_object<CDataTypeMgtImpl> {
public:
    explicit CDataTypeMgtImpl(std::weak_ptr<ISession> session) : m_session(std::move(session)) {}
    CNodeId GetBuiltInType(const CNodeId& dataType) override;
    bool IsKnownDataType(const CNodeId& dataType) override;

    // The supertype of a data type; the null NodeId when the server names
    // none, several, or one in a namespace it does not list.
    CNodeId get_BaseTypeId(const CNodeId& dataType);
    void OnSessionStateChanged(int32_t state);

private:
    std::weak_ptr<ISession> m_session;
};

}  // namespace Opc::Ua::Sdk::Client
