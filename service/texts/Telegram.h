// The alarm telegrams between the host's alarm component (through Sarvel)
// and Korvex: a Telegram holds functions (requests, responses, events),
// each a CObjectStream object with a fixed type identifier. Fields are
// listed in wire order; base-class fields travel first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"
#include "service/texts/ObjectStream.h"

namespace OPCUAQDX {

using Object = CObjectStream::Object;
// Shortens the declarations below: T is the class being declared, Id its type identifier on the
// wire, and Base the class whose fields it inherits.
template <class T, uint32_t Id, class Base>
using ObjectImpl = CObjectStream::ObjectImpl<T, Id, Base>;

// Everything a telegram carries.
class Function : public Object {
public:
    explicit Function(uint32_t typeId) : Object(typeId) {}
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;
};

// Adds no field and overrides neither Write nor Read. Unlike a request or response, an event
// carries no RequestId, so it cannot be matched to a request.
class Event : public Function {
public:
    explicit Event(uint32_t typeId) : Function(typeId) {}
};

class Request : public Function {
public:
    explicit Request(uint32_t typeId) : Function(typeId) {}
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t RequestId = 0;  // chosen by the sender
};

// RequestId goes first and Result second, ahead of whatever the derived response adds.
class Response : public Function {
public:
    explicit Response(uint32_t typeId) : Function(typeId) {}
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    static constexpr uint32_t kFailed = 0xFFFFFFFF;
    uint32_t RequestId = 0;  // of the request answered
    uint32_t Result = 0;     // 0 success, kFailed where a failure is reported
};

// Values of ConnectionState.
enum : uint32_t { ConnectionStateUp = 1, ConnectionStateDown = 2 };

class AlarmProcessValue : public ObjectImpl<AlarmProcessValue, 19, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    // The field's type picks the stream call in both directions, so widening it changes the wire
    // format, not just the range.
    uint16_t Index = 0;
    uint64_t Value = 0;  // 8 bytes passed through as they are
};

class AlarmProcessText : public ObjectImpl<AlarmProcessText, 20, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint16_t Index = 0;
    std::wstring Text;
};

// Sent in two ways with the same layout: unasked in an AlarmEvt and as the answer to a request in
// an UpdateRsp. A field added here changes both.
class Alarm : public ObjectImpl<Alarm, 18, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    SYSTEMTIME Time{};  // UTC
    uint32_t FilterId = 0;
    std::wstring Instance;  // ConditionId as an item name with namespace
    std::wstring EventId;   // base64
    uint32_t dwState = 0;
    uint32_t dwFlags = 0;
    uint64_t Value64 = 0;
    uint32_t dwAckType = 0;
    // Each entry is an object with its own type identifier and goes through the stream's object
    // calls, unlike the plain numbers above.
    std::vector<std::shared_ptr<AlarmProcessValue>> ProcessValues;
    std::vector<std::shared_ptr<AlarmProcessText>> ProcessTexts;
};

class FilterCondition : public ObjectImpl<FilterCondition, 23, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
    std::wstring FieldName;
    uint32_t Operator = 0;
    std::wstring Value;
    uint32_t Param6 = 0;
    uint32_t Param7 = 0;
};

class MonitoredItemFilter : public ObjectImpl<MonitoredItemFilter, 22, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
    uint32_t Order = 0;
    uint32_t FilterId = 0;
    // Being a std::map, it is walked in ascending key order, whatever the order of insertion, and
    // holds one condition per key. The key is kept apart from the condition's own fields; nothing
    // in these classes makes them agree.
    std::map<uint32_t, std::shared_ptr<FilterCondition>> Conditions;
};

// The numbers in the PV names run one ahead of the process texts: PV2 is for text 1 and PV10 for
// text 9.
class AttributeMapping : public ObjectImpl<AttributeMapping, 24, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t Param1 = 0;
    std::wstring Name;
    // Event fields delivered as process texts 1 to 9.
    std::wstring PV2, PV3, PV4, PV5, PV6, PV7, PV8, PV9, PV10;
    // Travels last, after PV10, and not next to Param1.
    uint32_t Param2 = 0;
};

// Top of a nested structure: an item holds filters, each filter holds conditions, and one mapping
// stands beside the filters. Writing the item writes all of them, so a SubscribeReq carries the
// whole tree.
class MonitoredItem : public ObjectImpl<MonitoredItem, 21, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t ItemId = 0;
    uint32_t Param2 = 0;
    uint32_t Param3 = 0;
    uint32_t NamespaceIndex = 0;
    std::wstring NotifierNode;
    std::wstring Text2;
    uint32_t Param5 = 0;
    std::map<uint32_t, std::shared_ptr<MonitoredItemFilter>> Filters;
    // A single object, sent after the filters by the stream's call for one object rather than for
    // a list.
    std::shared_ptr<AttributeMapping> Mapping;
};

class Telegram : public ObjectImpl<Telegram, 1, Object> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t Marker = 0;  // 1 in every telegram built here
    // Pointers to the common base, so one telegram can mix requests, responses and events. Their
    // order in the vector is kept, and a reader must find out each one's class before it can use
    // more than Function offers.
    std::vector<std::shared_ptr<Function>> Functions;
};

class AlarmEvt : public ObjectImpl<AlarmEvt, 2, Event> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    std::vector<std::shared_ptr<Alarm>> Alarms;
};

// Has no fields of its own and inherits Write and Read, so its RequestId is all the field data it
// sends. The other classes here with an empty body and a Request or Response base work the same
// way.
class ConnectionInfoReq : public ObjectImpl<ConnectionInfoReq, 3, Request> {};

class ConnectionInfoRsp : public ObjectImpl<ConnectionInfoRsp, 4, Response> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t ConnectionState = 0;
};

// Carries the same state as ConnectionInfoRsp, but with neither RequestId nor Result before it.
class ConnectionStateEvt : public ObjectImpl<ConnectionStateEvt, 5, Event> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t ConnectionState = 0;
};

class SubscribeReq : public ObjectImpl<SubscribeReq, 6, Request> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    std::vector<std::shared_ptr<MonitoredItem>> Items;
};

class SubscribeRsp : public ObjectImpl<SubscribeRsp, 7, Response> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    // Matched to the request's items by position: for three items of which the second could not be
    // created it holds 0, kFailed, 0. These are plain numbers, so they use the general stream call
    // and not the one for objects.
    std::vector<uint32_t> ItemResults;  // per item: 0 created, kFailed not
};

class UnsubscribeReq : public ObjectImpl<UnsubscribeReq, 8, Request> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    std::vector<uint32_t> ItemIds;
};

class UnsubscribeRsp : public ObjectImpl<UnsubscribeRsp, 9, Response> {};
class UpdateReq : public ObjectImpl<UpdateReq, 10, Request> {};

// RequestId and Result come before the alarms, which is the difference from AlarmEvt on the wire.
class UpdateRsp : public ObjectImpl<UpdateRsp, 11, Response> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    std::vector<std::shared_ptr<Alarm>> Alarms;
};

class AckReq : public ObjectImpl<AckReq, 12, Request> {
public:
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t AlarmRef = 0;
    std::wstring ConditionId;
    std::wstring EventId;
};

class AckRsp : public ObjectImpl<AckRsp, 13, Response> {};

// The layout LockReq and HideReq share.
template <class T, uint32_t Id>
class TargetFlagReq : public ObjectImpl<T, Id, Request> {
public:
    // T is passed on to ObjectImpl, so LockReq and HideReq are separate classes with separate
    // identifiers although they share these fields and the code that moves them.
    void Write(CObjectStream& stream) const override;
    void Read(CObjectStream& stream) override;

    uint32_t AlarmRef = 0;
    std::wstring Target;
    // One byte on the C++ side; the stream call is chosen for uint8_t, so making it a bool or a
    // wider number could alter the layout.
    uint8_t Flag = 0;
};

// The identifier 14 is repeated in the extern declaration below and in the instantiation in
// Telegram.cpp. All three must agree, or they name different templates and the linker does not
// find Write and Read.
class LockReq : public TargetFlagReq<LockReq, 14> {};
class LockRsp : public ObjectImpl<LockRsp, 15, Response> {};
class HideReq : public TargetFlagReq<HideReq, 16> {};
class HideRsp : public ObjectImpl<HideRsp, 17, Response> {};

// Tells including sources not to instantiate the template themselves: the bodies of Write and Read
// are in Telegram.cpp, which does it for them.
extern template class TargetFlagReq<LockReq, 14>;
extern template class TargetFlagReq<HideReq, 16>;

// Creates the classes above by identifier, 1 to 24; empty for others.
class DefaultObjectFactory : public CObjectStream::IObjectFactory {
public:
    // Each call makes a separate object, owned by the returned pointer alone; the factory keeps no
    // state and no reference to it. Callers must test for null before they read into the result.
    std::shared_ptr<Object> CreateObject(uint32_t typeId) override;
};

}  // namespace OPCUAQDX
