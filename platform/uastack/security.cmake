# PKI, certificates, crypto providers and the secured channel policies.
target_sources(pexol_uastack PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/opcua_certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcua_crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcua_pki.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/CertificateFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/CryptoCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/PolicySecurity.cpp
)
target_link_libraries(pexol_uastack PUBLIC pexol_winapi OpenSSL::Crypto)
