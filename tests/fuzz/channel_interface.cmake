# The channel interface's stubs over the bytes another process sends.
pexol_fuzz(pexol_channel_interface_fuzz PREFIX "channel-interface."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChannelStubFuzz.cpp
  LIBS pexol_channel_interface)
