# Tests of the trace service and the XML configuration reader, included
# from tests/framework/CMakeLists.txt.
pexol_test(framework_config_mgt_xml_test PREFIX "framework."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigMgtXmlTest.cpp
  LIBS pexol_framework)
pexol_test(framework_trace_file_test PREFIX "framework."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TraceFileTest.cpp
  LIBS pexol_framework)
pexol_test(framework_trace_srv_test PREFIX "framework."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TraceSrvTest.cpp
  LIBS pexol_framework)
