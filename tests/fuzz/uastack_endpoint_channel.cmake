# The endpoint's connection state beyond policy None, driven over loopback
# by a client that holds the channel's keys.
pexol_fuzz(uastack_endpoint_channel PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackEndpointChannelFuzz.cpp
  LIBS pexol_uastack)
