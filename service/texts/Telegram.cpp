/*
 * Moves the alarm telegrams' objects to and from an object stream and creates an empty object for
 * a type identifier. Most classes with fields name them once in a macro, which expands to a Write
 * and a Read that hand the same list to Transfer. FieldWriter and FieldReader then pick the stream
 * call by each field's C++ type. Base fields go before a class's own, and no field names are
 * passed to the stream, so the order of a list is part of the wire format and both ends must agree
 * on it.
 */
#include "service/texts/Telegram.h"

namespace OPCUAQDX {

namespace {

// One field list per class drives both directions, so Read mirrors Write
// by construction.
struct FieldWriter {
    CObjectStream& stream;
    // Takes what the narrower overloads below do not: numbers, texts, times and vectors of plain
    // numbers. For a shared pointer, or a vector or map of them, overload resolution prefers the
    // more specialized template, so ItemResults of SubscribeRsp comes here but Alarms of AlarmEvt
    // goes to WriteObjectVector.
    void operator()(const auto& value) const { stream.Write(value); }
    template <class T>
    void operator()(const std::shared_ptr<T>& object) const {
        stream.WriteObject(object);
    }
    template <class T>
    void operator()(const std::vector<std::shared_ptr<T>>& objects) const {
        stream.WriteObjectVector(objects);
    }
    template <class T>
    void operator()(const std::map<uint32_t, std::shared_ptr<T>>& objects) const {
        stream.WriteObjectMap(objects);
    }
};

// Must have an overload for each shape FieldWriter has. If one were missing here, that field would
// fall to the general Read while its writer used an object call, and the two directions would no
// longer match.
struct FieldReader {
    CObjectStream& stream;
    void operator()(auto& value) const { stream.Read(value); }
    template <class T>
    void operator()(std::shared_ptr<T>& object) const {
        stream.ReadObject(object);
    }
    template <class T>
    void operator()(std::vector<std::shared_ptr<T>>& objects) const {
        stream.ReadObjectVector(objects);
    }
    template <class T>
    void operator()(std::map<uint32_t, std::shared_ptr<T>>& objects) const {
        stream.ReadObjectMap(objects);
    }
};

// The fold over the comma operator runs strictly from left to right, which is what keeps the
// fields in the order of the list. Fields deduces const in a Write and non-const in a Read, so one
// template serves both.
template <class Io, class... Fields>
void Transfer(const Io& io, Fields&... fields) {
    (io(fields), ...);
}

}  // namespace

// Fields of a class after those of its base.
#define OPCUAQDX_FIELDS(Class, Base, ...)            \
    void Class::Write(CObjectStream& stream) const { \
        Base::Write(stream);                         \
        Transfer(FieldWriter{stream}, __VA_ARGS__);  \
    }                                                \
    void Class::Read(CObjectStream& stream) {        \
        Base::Read(stream);                          \
        Transfer(FieldReader{stream}, __VA_ARGS__);  \
    }

// Fields of a class that derives from the stream's Object directly.
#define OPCUAQDX_OWN_FIELDS(Class, ...)                                                            \
    void Class::Write(CObjectStream& stream) const { Transfer(FieldWriter{stream}, __VA_ARGS__); } \
    void Class::Read(CObjectStream& stream) { Transfer(FieldReader{stream}, __VA_ARGS__); }

// Ends the chain of base calls: a function has no fields of its own. Event does not override it,
// so Event::Write in an event's macro lands here and the event's own fields come first.
void Function::Write(CObjectStream&) const {}
void Function::Read(CObjectStream&) {}

// With the base named as Request or Response, an AckReq travels as RequestId, AlarmRef,
// ConditionId, EventId, and an UpdateRsp as RequestId, Result, Alarms.
OPCUAQDX_FIELDS(Request, Function, RequestId)
OPCUAQDX_FIELDS(Response, Function, RequestId, Result)

OPCUAQDX_OWN_FIELDS(AlarmProcessValue, Index, Value)
OPCUAQDX_OWN_FIELDS(AlarmProcessText, Index, Text)
OPCUAQDX_OWN_FIELDS(Alarm, Time, FilterId, Instance, EventId, dwState, dwFlags, Value64, dwAckType, ProcessValues,
                    ProcessTexts)
OPCUAQDX_OWN_FIELDS(FilterCondition, Param1, Param2, FieldName, Operator, Value, Param6, Param7)
OPCUAQDX_OWN_FIELDS(MonitoredItemFilter, Param1, Param2, Order, FilterId, Conditions)
OPCUAQDX_OWN_FIELDS(AttributeMapping, Param1, Name, PV2, PV3, PV4, PV5, PV6, PV7, PV8, PV9, PV10, Param2)
OPCUAQDX_OWN_FIELDS(MonitoredItem, ItemId, Param2, Param3, NamespaceIndex, NotifierNode, Text2, Param5, Filters,
                    Mapping)
OPCUAQDX_OWN_FIELDS(Telegram, Marker, Functions)

OPCUAQDX_FIELDS(AlarmEvt, Event, Alarms)
OPCUAQDX_FIELDS(ConnectionInfoRsp, Response, ConnectionState)
OPCUAQDX_FIELDS(ConnectionStateEvt, Event, ConnectionState)
OPCUAQDX_FIELDS(SubscribeReq, Request, Items)
OPCUAQDX_FIELDS(SubscribeRsp, Response, ItemResults)
OPCUAQDX_FIELDS(UnsubscribeReq, Request, ItemIds)
OPCUAQDX_FIELDS(UpdateRsp, Response, Alarms)
OPCUAQDX_FIELDS(AckReq, Request, AlarmRef, ConditionId, EventId)

template <class T, uint32_t Id>
void TargetFlagReq<T, Id>::Write(CObjectStream& stream) const {
    // Written by hand because the macros have no place for a template head. The field list
    // therefore stands twice, here and in Read, and a change to one must be made to the other.
    Request::Write(stream);
    Transfer(FieldWriter{stream}, AlarmRef, Target, Flag);
}
template <class T, uint32_t Id>
void TargetFlagReq<T, Id>::Read(CObjectStream& stream) {
    Request::Read(stream);
    Transfer(FieldReader{stream}, AlarmRef, Target, Flag);
}
// The bodies above are visible in this source only, so the instantiations other sources link
// against have to be made here. Another class built on TargetFlagReq needs its own line here and
// its extern line in the header.
template class TargetFlagReq<LockReq, 14>;
template class TargetFlagReq<HideReq, 16>;

// Gives a new object with default values; its fields come from a later Read. A new class needs a
// case here, or its identifier yields null. Two classes with the same identifier would give two
// equal case labels, which does not compile. Function, Event, Request and Response have no case,
// as they take their identifier from the class derived from them.
std::shared_ptr<Object> DefaultObjectFactory::CreateObject(uint32_t typeId) {
    switch (typeId) {
        case Telegram::kTypeId:
            return std::make_shared<Telegram>();
        case AlarmEvt::kTypeId:
            return std::make_shared<AlarmEvt>();
        case ConnectionInfoReq::kTypeId:
            return std::make_shared<ConnectionInfoReq>();
        case ConnectionInfoRsp::kTypeId:
            return std::make_shared<ConnectionInfoRsp>();
        case ConnectionStateEvt::kTypeId:
            return std::make_shared<ConnectionStateEvt>();
        case SubscribeReq::kTypeId:
            return std::make_shared<SubscribeReq>();
        case SubscribeRsp::kTypeId:
            return std::make_shared<SubscribeRsp>();
        case UnsubscribeReq::kTypeId:
            return std::make_shared<UnsubscribeReq>();
        case UnsubscribeRsp::kTypeId:
            return std::make_shared<UnsubscribeRsp>();
        case UpdateReq::kTypeId:
            return std::make_shared<UpdateReq>();
        case UpdateRsp::kTypeId:
            return std::make_shared<UpdateRsp>();
        case AckReq::kTypeId:
            return std::make_shared<AckReq>();
        case AckRsp::kTypeId:
            return std::make_shared<AckRsp>();
        case LockReq::kTypeId:
            return std::make_shared<LockReq>();
        case LockRsp::kTypeId:
            return std::make_shared<LockRsp>();
        case HideReq::kTypeId:
            return std::make_shared<HideReq>();
        case HideRsp::kTypeId:
            return std::make_shared<HideRsp>();
        case Alarm::kTypeId:
            return std::make_shared<Alarm>();
        case AlarmProcessValue::kTypeId:
            return std::make_shared<AlarmProcessValue>();
        case AlarmProcessText::kTypeId:
            return std::make_shared<AlarmProcessText>();
        case MonitoredItem::kTypeId:
            return std::make_shared<MonitoredItem>();
        case MonitoredItemFilter::kTypeId:
            return std::make_shared<MonitoredItemFilter>();
        case FilterCondition::kTypeId:
            return std::make_shared<FilterCondition>();
        case AttributeMapping::kTypeId:
            return std::make_shared<AttributeMapping>();
        default:
            return nullptr;
    }
}

}  // namespace OPCUAQDX
