# The marshalling reader over the bytes another process sends.
pexol_fuzz(pexol_com_marshal_fuzz PREFIX "platform.com."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComMarshalFuzz.cpp
  LIBS pexol_com)
