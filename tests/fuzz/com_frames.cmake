# A connection's frames from another process, ahead of the marshal reader.
pexol_fuzz(com_frames PREFIX "platform.com."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ComFramesFuzz.cpp
  LIBS pexol_com)
