/*
 * Derives the base class's status code from the kind of mismatch and stores the details.
 */
#include "uasdk/stack/ServerRefusedException.h"

#include <utility>

#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

// Certificate and Endpoints share BadSecurityChecksFailed, so a handler must ask GetMismatch to
// tell them apart.
CServerRefusedException::CServerRefusedException(Mismatch mismatch, std::wstring expected, std::wstring found,
                                                 const char* detail)
    : CStatusCodeException(mismatch == Mismatch::ApplicationUri ? StatusCodes::BadCertificateUriInvalid
                                                                : StatusCodes::BadSecurityChecksFailed,
                           detail),
      m_mismatch(mismatch),
      m_expected(std::move(expected)),
      m_found(std::move(found)) {}

}  // namespace Opc::Ua
