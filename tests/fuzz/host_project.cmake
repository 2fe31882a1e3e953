# The host's project file: reading, and writing back what was read.
pexol_fuzz(host_project PREFIX "platform.host."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/HostProjectFuzz.cpp
  LIBS pexol_host)
