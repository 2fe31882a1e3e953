# Profile (INI) files in any encoding and state: every section, key and value
# read back through the profile calls.
pexol_fuzz(winapi_profile PREFIX "platform.winapi."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProfileFuzz.cpp
  LIBS pexol_winapi)
