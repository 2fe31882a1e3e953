#include "service/core/Telegram.h"

namespace OPCUAQDX {

void Function::Write(CObjectStream&) const {}
void Function::Read(CObjectStream&) {}

void Request::Write(CObjectStream& stream) const {
    Function::Write(stream);
    stream.Write(RequestId);
}
void Request::Read(CObjectStream& stream) {
    Function::Read(stream);
    stream.Read(RequestId);
}

void Response::Write(CObjectStream& stream) const {
    Function::Write(stream);
    stream.Write(RequestId);
    stream.Write(Result);
}
void Response::Read(CObjectStream& stream) {
    Function::Read(stream);
    stream.Read(RequestId);
    stream.Read(Result);
}

void AlarmProcessValue::Write(CObjectStream& stream) const {
    stream.Write(Index);
    stream.Write(Value);
}
void AlarmProcessValue::Read(CObjectStream& stream) {
    stream.Read(Index);
    stream.Read(Value);
}

void AlarmProcessText::Write(CObjectStream& stream) const {
    stream.Write(Index);
    stream.Write(Text);
}
void AlarmProcessText::Read(CObjectStream& stream) {
    stream.Read(Index);
    stream.Read(Text);
}

void Alarm::Write(CObjectStream& stream) const {
    stream.Write(Time);
    stream.Write(FilterId);
    stream.Write(Instance);
    stream.Write(EventId);
    stream.Write(dwState);
    stream.Write(dwFlags);
    stream.Write(Value64);
    stream.Write(dwAckType);
    stream.WriteObjectVector(ProcessValues);
    stream.WriteObjectVector(ProcessTexts);
}
void Alarm::Read(CObjectStream& stream) {
    stream.Read(Time);
    stream.Read(FilterId);
    stream.Read(Instance);
    stream.Read(EventId);
    stream.Read(dwState);
    stream.Read(dwFlags);
    stream.Read(Value64);
    stream.Read(dwAckType);
    stream.ReadObjectVector(ProcessValues);
    stream.ReadObjectVector(ProcessTexts);
}

void FilterCondition::Write(CObjectStream& stream) const {
    stream.Write(Param1);
    stream.Write(Param2);
    stream.Write(FieldName);
    stream.Write(Operator);
    stream.Write(Value);
    stream.Write(Param6);
    stream.Write(Param7);
}
void FilterCondition::Read(CObjectStream& stream) {
    stream.Read(Param1);
    stream.Read(Param2);
    stream.Read(FieldName);
    stream.Read(Operator);
    stream.Read(Value);
    stream.Read(Param6);
    stream.Read(Param7);
}

void MonitoredItemFilter::Write(CObjectStream& stream) const {
    stream.Write(Param1);
    stream.Write(Param2);
    stream.Write(Order);
    stream.Write(FilterId);
    stream.WriteObjectMap(Conditions);
}
void MonitoredItemFilter::Read(CObjectStream& stream) {
    stream.Read(Param1);
    stream.Read(Param2);
    stream.Read(Order);
    stream.Read(FilterId);
    stream.ReadObjectMap(Conditions);
}

void AttributeMapping::Write(CObjectStream& stream) const {
    stream.Write(Param1);
    for (const std::wstring* text : {&Name, &PV2, &PV3, &PV4, &PV5, &PV6, &PV7, &PV8, &PV9, &PV10}) {
        stream.Write(*text);
    }
    stream.Write(Param2);
}
void AttributeMapping::Read(CObjectStream& stream) {
    stream.Read(Param1);
    for (std::wstring* text : {&Name, &PV2, &PV3, &PV4, &PV5, &PV6, &PV7, &PV8, &PV9, &PV10}) {
        stream.Read(*text);
    }
    stream.Read(Param2);
}

void MonitoredItem::Write(CObjectStream& stream) const {
    stream.Write(ItemId);
    stream.Write(Param2);
    stream.Write(Param3);
    stream.Write(NamespaceIndex);
    stream.Write(NotifierNode);
    stream.Write(Text2);
    stream.Write(Param5);
    stream.WriteObjectMap(Filters);
    stream.WriteObject(Mapping);
}
void MonitoredItem::Read(CObjectStream& stream) {
    stream.Read(ItemId);
    stream.Read(Param2);
    stream.Read(Param3);
    stream.Read(NamespaceIndex);
    stream.Read(NotifierNode);
    stream.Read(Text2);
    stream.Read(Param5);
    stream.ReadObjectMap(Filters);
    stream.ReadObject(Mapping);
}

void Telegram::Write(CObjectStream& stream) const {
    stream.Write(Marker);
    stream.WriteObjectVector(Functions);
}
void Telegram::Read(CObjectStream& stream) {
    stream.Read(Marker);
    stream.ReadObjectVector(Functions);
}

void AlarmEvt::Write(CObjectStream& stream) const {
    Event::Write(stream);
    stream.WriteObjectVector(Alarms);
}
void AlarmEvt::Read(CObjectStream& stream) {
    Event::Read(stream);
    stream.ReadObjectVector(Alarms);
}

void ConnectionInfoRsp::Write(CObjectStream& stream) const {
    Response::Write(stream);
    stream.Write(ConnectionState);
}
void ConnectionInfoRsp::Read(CObjectStream& stream) {
    Response::Read(stream);
    stream.Read(ConnectionState);
}

void ConnectionStateEvt::Write(CObjectStream& stream) const {
    Event::Write(stream);
    stream.Write(ConnectionState);
}
void ConnectionStateEvt::Read(CObjectStream& stream) {
    Event::Read(stream);
    stream.Read(ConnectionState);
}

void SubscribeReq::Write(CObjectStream& stream) const {
    Request::Write(stream);
    stream.WriteObjectVector(Items);
}
void SubscribeReq::Read(CObjectStream& stream) {
    Request::Read(stream);
    stream.ReadObjectVector(Items);
}

void SubscribeRsp::Write(CObjectStream& stream) const {
    Response::Write(stream);
    stream.Write(ItemResults);
}
void SubscribeRsp::Read(CObjectStream& stream) {
    Response::Read(stream);
    stream.Read(ItemResults);
}

void UnsubscribeReq::Write(CObjectStream& stream) const {
    Request::Write(stream);
    stream.Write(ItemIds);
}
void UnsubscribeReq::Read(CObjectStream& stream) {
    Request::Read(stream);
    stream.Read(ItemIds);
}

void UpdateRsp::Write(CObjectStream& stream) const {
    Response::Write(stream);
    stream.WriteObjectVector(Alarms);
}
void UpdateRsp::Read(CObjectStream& stream) {
    Response::Read(stream);
    stream.ReadObjectVector(Alarms);
}

void AckReq::Write(CObjectStream& stream) const {
    Request::Write(stream);
    stream.Write(AlarmRef);
    stream.Write(ConditionId);
    stream.Write(EventId);
}
void AckReq::Read(CObjectStream& stream) {
    Request::Read(stream);
    stream.Read(AlarmRef);
    stream.Read(ConditionId);
    stream.Read(EventId);
}

std::shared_ptr<Object> DefaultObjectFactory::CreateObject(uint32_t typeId) {
    switch (typeId) {
        case Telegram::kTypeId: return std::make_shared<Telegram>();
        case AlarmEvt::kTypeId: return std::make_shared<AlarmEvt>();
        case ConnectionInfoReq::kTypeId: return std::make_shared<ConnectionInfoReq>();
        case ConnectionInfoRsp::kTypeId: return std::make_shared<ConnectionInfoRsp>();
        case ConnectionStateEvt::kTypeId: return std::make_shared<ConnectionStateEvt>();
        case SubscribeReq::kTypeId: return std::make_shared<SubscribeReq>();
        case SubscribeRsp::kTypeId: return std::make_shared<SubscribeRsp>();
        case UnsubscribeReq::kTypeId: return std::make_shared<UnsubscribeReq>();
        case UnsubscribeRsp::kTypeId: return std::make_shared<UnsubscribeRsp>();
        case UpdateReq::kTypeId: return std::make_shared<UpdateReq>();
        case UpdateRsp::kTypeId: return std::make_shared<UpdateRsp>();
        case AckReq::kTypeId: return std::make_shared<AckReq>();
        case AckRsp::kTypeId: return std::make_shared<AckRsp>();
        case LockReq::kTypeId: return std::make_shared<LockReq>();
        case LockRsp::kTypeId: return std::make_shared<LockRsp>();
        case HideReq::kTypeId: return std::make_shared<HideReq>();
        case HideRsp::kTypeId: return std::make_shared<HideRsp>();
        case Alarm::kTypeId: return std::make_shared<Alarm>();
        case AlarmProcessValue::kTypeId: return std::make_shared<AlarmProcessValue>();
        case AlarmProcessText::kTypeId: return std::make_shared<AlarmProcessText>();
        case MonitoredItem::kTypeId: return std::make_shared<MonitoredItem>();
        case MonitoredItemFilter::kTypeId: return std::make_shared<MonitoredItemFilter>();
        case FilterCondition::kTypeId: return std::make_shared<FilterCondition>();
        case AttributeMapping::kTypeId: return std::make_shared<AttributeMapping>();
        default: return nullptr;
    }
}

}  // namespace OPCUAQDX
