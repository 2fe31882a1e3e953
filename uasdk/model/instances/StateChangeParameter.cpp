/*
 * Lets a request be duplicated through its base class, with the flags and the members they
 * describe copied together.
 */
#include "uasdk/model/instances/StateChangeParameter.h"

namespace Opc::Ua {

CStateChangeParameter::~CStateChangeParameter() = default;

std::shared_ptr<utils::notification_param> CStateChangeParameter::copy() const {
    return std::make_shared<CStateChangeParameter>(*this);
}

}  // namespace Opc::Ua
