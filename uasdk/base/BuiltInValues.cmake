# Variant, DataValue, ExtensionObject, DiagnosticInfo, the containers, the
# data-type base map and the text forms of built-in values.
target_sources(pexol_uasdk_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BuiltInContainer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataTypeBaseTypeMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataValue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiagnosticInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Encodeable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExtensionObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NestingGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Variant.cpp
)
