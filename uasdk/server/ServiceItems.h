// For the service handlers: the context's request and response as the
// message types of the service, and the check that the front end sized the
// results to the items.
#pragma once

#include <cstddef>

#include "uasdk/base/Encodeable.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/server/ServiceContext.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua::Sdk::Server {

// BadInternalError when the front end passed another message type: the
// handler was given the wrong call.
template <class Message>
Message& ContextMessage(IEncodeable& message) {
    auto* typed = dynamic_cast<Message*>(&message);
    if (typed == nullptr)
        throw CStatusCodeException(StatusCodes::BadInternalError, "the service context holds another message type");
    return *typed;
}

// BadInternalError when the results do not hold one element per item.
inline void CheckResultCount(size_t items, size_t results) {
    if (items != results)
        throw CStatusCodeException(StatusCodes::BadInternalError,
                                   "the response holds another number of results than items");
}

}  // namespace Opc::Ua::Sdk::Server
