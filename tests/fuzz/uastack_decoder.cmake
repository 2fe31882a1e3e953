# The stack's binary decoder over arbitrary bytes.
pexol_fuzz(uastack_decoder PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackDecoderFuzz.cpp
  LIBS pexol_uastack)
