# The client SDK's session and subscription logic over a scripted channel
# that answers with well-formed but hostile responses.
pexol_fuzz(uasdk_client_session PREFIX "uasdk.client."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaSdkClientSessionFuzz.cpp
  LIBS pexol_uasdk_client)
