# Sources of the trace service and the XML configuration reader, included
# from framework/CMakeLists.txt.
target_sources(pexol_framework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConfigMgtXml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextConvert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceSrv.cpp
)
target_link_libraries(pexol_framework PUBLIC LibXml2::LibXml2 pexol_winapi)
