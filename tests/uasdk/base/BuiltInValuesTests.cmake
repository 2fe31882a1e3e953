# Variant, DataValue, ExtensionObject, DiagnosticInfo, containers, default
# values and text output.
pexol_test(uasdk_base_values_test PREFIX "uasdk.base."
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ContainerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataValueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextOutputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VariantTest.cpp
  LIBS pexol_uasdk_base)
