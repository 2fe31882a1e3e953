# Secured chunks (asymmetric and symmetric; signatures, padding, sizes,
# sequence numbers and reassembly behind them) with fixed keys.
pexol_fuzz(uastack_secure_chunks PREFIX "platform.uastack."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UaStackSecureChunksFuzz.cpp
  LIBS pexol_uastack)
