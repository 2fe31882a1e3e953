# The generated structures, service messages and enumerations (their source
# list is written by tools/gen_types/generate.py) and the process-wide
# constants built on them.
include(${CMAKE_CURRENT_SOURCE_DIR}/types/Sources.cmake)
target_sources(pexol_uasdk_encoding PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Constants.cpp
)
