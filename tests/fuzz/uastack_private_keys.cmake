# Private-key files of our own certificate store, in every format it reads.
pexol_fuzz(uastack_private_keys PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackPrivateKeyFuzz.cpp
  LIBS pexol_uastack)
