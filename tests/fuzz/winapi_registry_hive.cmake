# The registry's hive files: parsing, and writing back what was parsed.
pexol_fuzz(winapi_registry_hive PREFIX "platform.winapi."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegistryHiveFuzz.cpp
  LIBS pexol_winapi)
