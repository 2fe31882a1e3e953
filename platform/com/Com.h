#pragma once
// Everything of the COM runtime and OLE automation layer.

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"
#include "platform/com/ComTypes.h"
#include "platform/com/ComUtil.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatch.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/Guid.h"
#include "platform/com/Marshal.h"
#include "platform/com/ProxyStub.h"
#include "platform/com/Remote.h"
#include "platform/com/SafeArray.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
