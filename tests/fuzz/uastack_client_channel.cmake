# The client's connection state beyond policy None, driven over loopback by
# a server that holds the channel's keys.
pexol_fuzz(uastack_client_channel PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackClientChannelFuzz.cpp
  LIBS pexol_uastack)
