#pragma once
// Everything of the ATL layer, with its names visible unqualified as the
// platform's headers make them.

#include "platform/atl/AtlException.h"
#include "platform/atl/AtlModule.h"
#include "platform/atl/ComBSTR.h"
#include "platform/atl/ComObject.h"
#include "platform/atl/ComPtr.h"
#include "platform/atl/ConnectionPoints.h"
#include "platform/atl/DllModule.h"
#include "platform/atl/ExeModule.h"
#include "platform/atl/Registrar.h"
#include "platform/atl/ServiceModule.h"
#include "platform/atl/ThreadModel.h"
#include "platform/com/Com.h"

using namespace ATL;
