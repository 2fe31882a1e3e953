# The tag browser's stubs over the bytes another process sends.
pexol_fuzz(pexol_browser_stub_fuzz PREFIX "browser."
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrennicStubFuzz.cpp
  LIBS pexol_browser_interfaces)
