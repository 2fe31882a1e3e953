# UA TCP, the secure channel, client channels and server endpoints.
target_sources(pexol_uastack PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/opcua_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcua_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcua_securitytypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/ClientConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/MessageCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/MessageSecurity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/SecureChunks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/ServerConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/TcpSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/internal/UaTcp.cpp
)
