# The stack binding: stack module and application, PKI and crypto
# providers, client channel, server endpoint and service table; the
# discovery client and the SDK application services.
target_sources(pexol_uasdk_stack PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Channel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CryptoProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DiscoveryServer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Endpoint.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PkiProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ServiceTable.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StackApplication.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StackModule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UaApplication.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tUaModuleBase.cpp
)
target_link_libraries(pexol_uasdk_stack PUBLIC pexol_uasdk_encoding)
