# The XML configuration reader over a file's arbitrary bytes.
pexol_fuzz(framework_config_xml PREFIX "framework."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ConfigXmlFuzz.cpp
  LIBS pexol_framework)
