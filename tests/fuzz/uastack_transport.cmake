# The transport's message reader over a peer's arbitrary byte stream.
pexol_fuzz(uastack_transport PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackTransportFuzz.cpp
  LIBS pexol_uastack)
