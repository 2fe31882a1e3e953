#pragma once
// Constants of the OPC UA binary encoding shared by the encoder and decoder.

#include "platform/uastack/opcua_platformdefs.h"

namespace pexol::uastack::wire {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary encoding is written as in memory");

// NodeId encoding byte: the low six bits give the form; an ExpandedNodeId
// adds the flags.
constexpr OpcUa_Byte kNodeIdTwoByte = 0x00;
constexpr OpcUa_Byte kNodeIdFourByte = 0x01;
constexpr OpcUa_Byte kNodeIdNumeric = 0x02;
constexpr OpcUa_Byte kNodeIdString = 0x03;
constexpr OpcUa_Byte kNodeIdGuid = 0x04;
constexpr OpcUa_Byte kNodeIdByteString = 0x05;
constexpr OpcUa_Byte kNodeIdFormMask = 0x3F;
constexpr OpcUa_Byte kExpandedServerIndex = 0x40;
constexpr OpcUa_Byte kExpandedNamespaceUri = 0x80;

// DiagnosticInfo encoding mask; the fields follow in the order of the
// constants below, which is not the order of the bits.
constexpr OpcUa_Byte kDiagSymbolicId = 0x01;
constexpr OpcUa_Byte kDiagNamespaceUri = 0x02;
constexpr OpcUa_Byte kDiagLocale = 0x08;
constexpr OpcUa_Byte kDiagLocalizedText = 0x04;
constexpr OpcUa_Byte kDiagAdditionalInfo = 0x10;
constexpr OpcUa_Byte kDiagInnerStatusCode = 0x20;
constexpr OpcUa_Byte kDiagInnerDiagnosticInfo = 0x40;

constexpr OpcUa_Byte kTextLocale = 0x01;
constexpr OpcUa_Byte kTextText = 0x02;

constexpr OpcUa_Byte kBodyNone = 0x00;
constexpr OpcUa_Byte kBodyBinary = 0x01;
constexpr OpcUa_Byte kBodyXml = 0x02;

constexpr OpcUa_Byte kValueValue = 0x01;
constexpr OpcUa_Byte kValueStatusCode = 0x02;
constexpr OpcUa_Byte kValueSourceTimestamp = 0x04;
constexpr OpcUa_Byte kValueServerTimestamp = 0x08;
constexpr OpcUa_Byte kValueSourcePicoseconds = 0x10;
constexpr OpcUa_Byte kValueServerPicoseconds = 0x20;

constexpr OpcUa_Byte kVariantTypeMask = 0x3F;
constexpr OpcUa_Byte kVariantDimensions = 0x40;
constexpr OpcUa_Byte kVariantArray = 0x80;

}  // namespace pexol::uastack::wire
