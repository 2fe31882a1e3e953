# The service database's entries as read back, and the event log's lines.
pexol_fuzz(winapi_service_database PREFIX "platform.winapi."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServiceDatabaseFuzz.cpp
  LIBS pexol_winapi)
