# Certificates, chains and revocation lists from peers and store folders.
pexol_fuzz(uastack_certificates PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackCertificateFuzz.cpp
  LIBS pexol_uastack)
