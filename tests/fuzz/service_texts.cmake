# The shared text and byte formats of the service: the connection text,
# the tag address with its item name, and the telegram object stream.
pexol_fuzz(fuzz_connection_text PREFIX "service.texts."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzConnectionText.cpp
  LIBS pexol_service_texts_channel)
pexol_fuzz(fuzz_tag_address PREFIX "service.texts."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzTagAddress.cpp
  LIBS pexol_service_texts)
pexol_fuzz(fuzz_object_stream PREFIX "service.texts."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzObjectStream.cpp
  LIBS pexol_service_texts_channel)
