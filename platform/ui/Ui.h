// Everything of the window model, as the usual framework header gives it.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Font.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/Resources.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/ui/Static.h"
#include "platform/ui/TabCtrl.h"
#include "platform/ui/UiError.h"
#include "platform/ui/WaitCursor.h"
