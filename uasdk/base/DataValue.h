// CDataValue: a value with its status and time stamps. No flags record which
// parts are present: an unset value is empty, an unset time stamp tick 0,
// unset picoseconds 0, so the default and the cleared value are equal.
#pragma once

#include <cstdint>

#include "uasdk/base/DateTime.h"
#include "uasdk/base/StatusCode.h"
#include "uasdk/base/Variant.h"

namespace Opc::Ua {

class CDataValue {
public:
    CVariant Value;
    CStatusCode StatusCode;
    DateTime SourceTimestamp;
    DateTime ServerTimestamp;
    uint16_t SourcePicoseconds = 0;
    uint16_t ServerPicoseconds = 0;

    void Clear();

    // The first difference of value (CVariant::Compare, which throws for two
    // empty values), status code, source and server time stamps, source and
    // server picoseconds.
    int32_t Compare(const CDataValue& other) const;
    bool operator<(const CDataValue& other) const { return Compare(other) < 0; }
};

}  // namespace Opc::Ua
